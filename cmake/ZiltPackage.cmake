# The install folder of a release: the program, a desktop entry that the
# autostart folder or the applications menu can take as it is, the icon and
# release.json (which says whether the program may replace its own folder).
# `make dist` packs it as a tarball; `make deb` as a Debian package under
# /opt/zilt-desktop that leaves updates to the system.
option(ZILT_SELF_UPDATE "The installed program updates itself from the feed (OFF for system packages)" ON)
set(ZILT_INSTALL_DIR "/opt/zilt-desktop" CACHE STRING "Where the Debian package puts the install folder")

if(ZILT_SELF_UPDATE)
  set(ZILT_SELF_UPDATE_JSON true)
  # A tarball can be unpacked anywhere: the desktop entry is completed after unpacking (README).
  set(ZILT_EXEC "zilt-desktop")
  set(ZILT_ICON "zilt-desktop")
else()
  set(ZILT_SELF_UPDATE_JSON false)
  set(ZILT_EXEC "${ZILT_INSTALL_DIR}/zilt-desktop")
  set(ZILT_ICON "${ZILT_INSTALL_DIR}/zilt-desktop.png")
endif()
set(ZILT_PRODUCT_NAME "Zilt Security")
set(ZILT_DESCRIPTION "Zilt Security desktop companion (slave)")
configure_file(packaging/release.json.in ${CMAKE_BINARY_DIR}/packaging/release.json @ONLY)
# Named after the app id: desktop portals find the program's entry by it.
configure_file(packaging/zilt-desktop.desktop.in ${CMAKE_BINARY_DIR}/packaging/com.vudiririzere.desktop.desktop @ONLY)

install(TARGETS zilt-desktop DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/packaging/release.json ${CMAKE_BINARY_DIR}/packaging/com.vudiririzere.desktop.desktop
        DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/src/platform/shell/gtk/resources/tray-icon.png DESTINATION . RENAME zilt-desktop.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zilt-desktop)
set(CPACK_PACKAGE_VERSION ${ZILT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${ZILT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Zilt Security <desktop@vudiririzere.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZILT_INSTALL_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The web process's sandbox; the libraries found above come on top.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# As small as the tarball: no debug sections in the installed program.
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_SOURCE_DIR}/dist)
include(CPack)
