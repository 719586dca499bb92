# Run while installing (see OndrelleInstall.cmake): writes the desktop entries with the program's
# installed path, the bin/ondrelle link and the autostart entry, and adds each to the install
# manifest. Honours DESTDIR.
#
# ONDRELLE_AUTOSTART_DIR (environment): where the autostart entry goes; set and empty for none.
# Unset, it is /etc/xdg/autostart for an installation under /usr and <prefix>/etc/xdg/autostart
# otherwise.

set(ONDRELLE_APP_DIR "${CMAKE_INSTALL_PREFIX}/${ONDRELLE_INSTALL_APP_DIR}")
set(root "$ENV{DESTDIR}")

function(ondrelle_write_entry template destination)
  file(READ "${ONDRELLE_DIST_DIR}/${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  message(STATUS "Installing: ${root}${destination}")
  file(WRITE "${root}${destination}" "${text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${root}${destination}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

set(applications "${CMAKE_INSTALL_PREFIX}/share/applications")
ondrelle_write_entry(ondrelle.desktop.in "${applications}/ondrelle.desktop")
ondrelle_write_entry(ondrelle-add-image.desktop.in "${applications}/ondrelle-add-image.desktop")

if(DEFINED ENV{ONDRELLE_AUTOSTART_DIR})
  set(autostart "$ENV{ONDRELLE_AUTOSTART_DIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(autostart "/etc/xdg/autostart")
else()
  set(autostart "${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart")
endif()
if(NOT autostart STREQUAL "")
  ondrelle_write_entry(ondrelle-autostart.desktop.in "${autostart}/ondrelle.desktop")
endif()

set(link "${root}${CMAKE_INSTALL_PREFIX}/bin/ondrelle")
message(STATUS "Installing: ${link}")
file(MAKE_DIRECTORY "${root}${CMAKE_INSTALL_PREFIX}/bin")
file(CREATE_LINK "../${ONDRELLE_INSTALL_APP_DIR}/ondrelle-cli" "${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
