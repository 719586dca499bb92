# Installation: one application directory holds the program, the control library, the platform
# library and the tools, so that the program finds its control (RPATH $ORIGIN) and both find the
# same settings file. The same rules serve `make install` (per user, under ~/.local) and the Debian
# package built by `make deb` (CPack, under /usr).
#
#   <prefix>/lib/ondrelle/                 Ondrelle, Ondrelle.ocx, libondrelle-platform.so, tools,
#                                          ondrelle-picture-decoder (beside the platform library)
#   <prefix>/bin/ondrelle                  link to ../lib/ondrelle/ondrelle-cli, which answers the
#                                          command line and starts Ondrelle for the rest
#   <prefix>/share/applications/           ondrelle.desktop, ondrelle-add-image.desktop
#   <prefix>/share/icons/hicolor/<n>x<n>/apps/ondrelle.png
#   <prefix>/share/doc/ondrelle/           copyright, changelog.gz
#   <prefix>/share/man/man1/ondrelle.1.gz  the manual page
#   <prefix>/share/metainfo/io.github.ondrelle.Ondrelle.metainfo.xml   for software centres
#   <prefix>/share/dbus-1/interfaces/io.github.ondrelle.Ondrelle.xml   the session bus interface
#   <browser>/…/ondrelle.add_image.json   the browser extension's host (OndrelleBrowserHosts.cmake)
#   <autostart>/ondrelle.desktop           /etc/xdg/autostart for the package; `make install` names
#                                          the user's folder, or none, in ONDRELLE_AUTOSTART_DIR

set(ONDRELLE_INSTALL_APP_DIR lib/ondrelle)
# Installing (and packaging) takes what is built; the tests that install build only what they need.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The platform library needs only system libraries, so it carries no search path of its own.
set_target_properties(ondrelle-platform PROPERTIES INSTALL_RPATH "")
install(TARGETS Ondrelle ondrelle-cli ondrelle-control ondrelle-platform ondrelle-regsvr ondrelle-add-image
                ondrelle-sysinfo-key ondrelle-native-host ondrelle-picture-decoder
        RUNTIME DESTINATION ${ONDRELLE_INSTALL_APP_DIR}
        LIBRARY DESTINATION ${ONDRELLE_INSTALL_APP_DIR} NAMELINK_SKIP)

foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/hicolor/${size}x${size}/apps/ondrelle.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# Files that carry the version or the maintainer are written from their templates in dist/.
set(ondrelle_dist ${CMAKE_BINARY_DIR}/dist)
# The changelog's newest entry takes the version; older entries keep theirs written out.
configure_file(${PROJECT_SOURCE_DIR}/dist/changelog.in ${ondrelle_dist}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/dist/copyright.in ${ondrelle_dist}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/dist/ondrelle.1.in ${ondrelle_dist}/ondrelle.1 @ONLY)
set(ONDRELLE_APPSTREAM_ID io.github.ondrelle.Ondrelle)
set(ondrelle_metainfo ${ondrelle_dist}/${ONDRELLE_APPSTREAM_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/dist/${ONDRELLE_APPSTREAM_ID}.metainfo.xml.in
               ${ondrelle_metainfo} @ONLY)

# Debian keeps the changelog and manual pages compressed, without a time stamp, so that builds
# are reproducible.
set(ondrelle_changelog ${ondrelle_dist}/changelog.gz)
set(ondrelle_manpage ${ondrelle_dist}/ondrelle.1.gz)
add_custom_command(OUTPUT ${ondrelle_changelog}
  COMMAND gzip -9nc ${ondrelle_dist}/changelog > ${ondrelle_changelog}
  DEPENDS ${ondrelle_dist}/changelog VERBATIM)
add_custom_command(OUTPUT ${ondrelle_manpage}
  COMMAND gzip -9nc ${ondrelle_dist}/ondrelle.1 > ${ondrelle_manpage}
  DEPENDS ${ondrelle_dist}/ondrelle.1 VERBATIM)
add_custom_target(ondrelle-changelog ALL DEPENDS ${ondrelle_changelog} ${ondrelle_manpage})
install(FILES ${ondrelle_dist}/copyright ${ondrelle_changelog} DESTINATION share/doc/ondrelle)
install(FILES ${ondrelle_manpage} DESTINATION share/man/man1)
install(FILES ${ondrelle_metainfo} DESTINATION share/metainfo)
# The session bus interface, for busctl, gdbus and code generators.
install(FILES ${PROJECT_SOURCE_DIR}/dist/io.github.ondrelle.Ondrelle.xml
        DESTINATION share/dbus-1/interfaces)

# The desktop entries name the program by its installed path, which is known only when installing
# (cmake --install --prefix, or the package's /usr), so they are written then.
install(CODE "
  set(ONDRELLE_DIST_DIR \"${PROJECT_SOURCE_DIR}/dist\")
  set(ONDRELLE_INSTALL_APP_DIR \"${ONDRELLE_INSTALL_APP_DIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/OndrelleInstallEntries.cmake\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/OndrelleBrowserHosts.cmake\")")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondrelle)
set(CPACK_PACKAGE_VENDOR "Ondrelle developers")
set(CPACK_PACKAGE_CONTACT "${ONDRELLE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop wallpaper manager with pictures from the web")
set(CPACK_PACKAGE_DESCRIPTION "Ondrelle keeps a catalogue of image resources - a friendly name, the URL of an
image that changes over time (or a local file) and a refresh period - and
installs the active one as the desktop wallpaper, refreshing it every period
or cycling through a chosen subset. It lives in the system tray, where a small
traffic light shows download progress, and gives the user's own wallpaper
back when it exits.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed with DESTDIR and the prefix /usr, so that the entries name /usr/lib/ondrelle and the
# autostart entry reaches /etc/xdg/autostart.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ONDRELLE_HOMEPAGE}")
# Depends comes from the libraries that the binaries link (dpkg-shlibdeps); the platform library is
# the package's own, found in its private directory.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Pictures in WebP, TIFF and SVG are decoded by Qt's plugins, which are loaded, not linked; HEIC's
# video (HEVC) by libde265, which libheif may load as a plug-in rather than link.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, libqt6svg6, libde265-0")
# Qt finds the system's proxy through libproxy, which reads GNOME's and KDE's own proxy settings
# only with these plugins; without them only the environment's proxy is followed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libproxy1-plugin-gsettings, libproxy1-plugin-kconfig")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The autostart entry is configuration: a user's edit survives an upgrade.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/dist/conffiles)
include(CPack)
