# Run while installing (see OndrelleInstall.cmake): the native messaging host's manifests, which
# let the browsers find ondrelle-native-host by its installed path, each added to the install
# manifest. Honours DESTDIR.
#
# Installed under /usr (the Debian package) they go where every user's browsers look:
#   /etc/chromium/native-messaging-hosts      (Chromium)
#   /usr/lib/mozilla/native-messaging-hosts   (Firefox)
# Google Chrome's own system folder is below /etc/opt, where Debian packages may not install; its
# users copy the Chromium manifest to ~/.config/google-chrome/NativeMessagingHosts (README).
# Under any other prefix (`make install`) they go where the installing user's browsers look:
#   $XDG_CONFIG_HOME/chromium/NativeMessagingHosts, $XDG_CONFIG_HOME/google-chrome/NativeMessagingHosts
#   ~/.mozilla/native-messaging-hosts
# ONDRELLE_BROWSER_HOSTS (environment), set and empty: none are written.

set(ONDRELLE_NATIVE_HOST "${CMAKE_INSTALL_PREFIX}/${ONDRELLE_INSTALL_APP_DIR}/ondrelle-native-host")
set(root "$ENV{DESTDIR}")
set(name ondrelle.add_image)

if(DEFINED ENV{ONDRELLE_BROWSER_HOSTS} AND "$ENV{ONDRELLE_BROWSER_HOSTS}" STREQUAL "")
  return()
endif()

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(chromium_dirs /etc/chromium/native-messaging-hosts)
  set(firefox_dirs /usr/lib/mozilla/native-messaging-hosts)
else()
  if(IS_ABSOLUTE "$ENV{XDG_CONFIG_HOME}")
    set(config "$ENV{XDG_CONFIG_HOME}")
  else()
    set(config "$ENV{HOME}/.config")
  endif()
  set(chromium_dirs "${config}/chromium/NativeMessagingHosts"
                    "${config}/google-chrome/NativeMessagingHosts")
  set(firefox_dirs "$ENV{HOME}/.mozilla/native-messaging-hosts")
endif()

foreach(browser chromium firefox)
  file(READ "${ONDRELLE_DIST_DIR}/${name}.${browser}.json.in" text)
  string(CONFIGURE "${text}" text @ONLY)
  foreach(dir IN LISTS ${browser}_dirs)
    set(destination "${root}${dir}/${name}.json")
    message(STATUS "Installing: ${destination}")
    file(WRITE "${destination}" "${text}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}")
  endforeach()
endforeach()
