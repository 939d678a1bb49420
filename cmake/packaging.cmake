# The Debian package "ostrel-client": the executable, the modules it opens on first use
# (in OSTREL_MODULE_SUBDIR, where the packaged executable looks for them), a desktop
# entry that hands "ostrel:" links to it, the AppStream metadata, the hicolor icons at
# every size and scalable, the manual page, the copyright file and the changelog. All of
# them are named by the application id, which is also the windows' WM_CLASS and app_id.
# Name, version, id, icons and the deep-link scheme come from config/shell.json, the
# entry's texts from config/desktop_entry.json; the dependencies are computed from the
# linked libraries (dpkg-shlibdeps), never listed by hand. What features open or run at
# run time, without which the client still starts, is recommended: the indicator
# library of the tray and pactl, through which meeting detection sees the programs on
# the microphone. ffmpeg is only suggested: the client fetches its own when none is
# installed.
if(NOT TARGET ostrel-client)
  return()
endif()

set(OSTREL_PACKAGE_MAINTAINER "Ostrel developers <developers@ostrel.app>" CACHE STRING
  "the Debian package's maintainer: a name and an e-mail address")
file(READ ${CMAKE_SOURCE_DIR}/config/shell.json shell_json)
string(JSON OSTREL_PRODUCT_NAME GET "${shell_json}" productName)
string(JSON OSTREL_PACKAGE_VERSION GET "${shell_json}" version)
string(JSON OSTREL_PACKAGE_NAME GET "${shell_json}" package name)
string(JSON OSTREL_APP_ID GET "${shell_json}" identifier)
string(JSON OSTREL_DEEP_LINK_SCHEME GET "${shell_json}" plugins deep-link desktop schemes 0)
string(TOUPPER ${OSTREL_PACKAGE_NAME} OSTREL_PACKAGE_NAME_UPPER)
set(OSTREL_SUMMARY "Record meetings and work with your notes")
# The release of this version, for the changelog, the AppStream releases and the manual.
set(OSTREL_RELEASE_DATE 2026-12-17)
set(OSTREL_RELEASE_TIME "Thu, 17 Dec 2026 00:00:00 +0000")
# Lines of at most 80 characters, as the control file wants them.
string(JOIN "\n" OSTREL_LONG_DESCRIPTION
  "${OSTREL_PRODUCT_NAME} records meetings from the microphone and from the sound of the"
  "meeting program, notices running meeting programs and offers to record them,"
  "keeps an offline copy of your notes with full-text search, and uploads"
  "recordings to the ${OSTREL_PRODUCT_NAME} service. It shows the service's application in"
  "a window of its own, with a tray icon, a small recording widget and global"
  "shortcuts.")
ostrel_desktop_lines(OSTREL_DESKTOP_COMMENT comment Comment)
ostrel_desktop_lines(OSTREL_DESKTOP_KEYWORDS keywords Keywords)

include(GNUInstallDirs)
set(out ${CMAKE_BINARY_DIR}/packaging)
set(doc ${CMAKE_INSTALL_DATADIR}/doc/${OSTREL_PACKAGE_NAME})
install(TARGETS ostrel-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Beside the executable's prefix, where the installed client looks for them first.
get_property(modules GLOBAL PROPERTY OSTREL_MODULES)
install(TARGETS ${modules} LIBRARY DESTINATION ${OSTREL_MODULE_SUBDIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/desktop.in ${out}/${OSTREL_APP_ID}.desktop @ONLY)
install(FILES ${out}/${OSTREL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/metainfo.xml.in ${out}/${OSTREL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${out}/${OSTREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/copyright.in ${out}/copyright @ONLY)
install(FILES ${out}/copyright DESTINATION ${doc})

# Compressed as Debian wants them, without a time stamp so that builds compare equal.
function(ostrel_gzip template file)
  configure_file(${template} ${out}/${file} @ONLY)
  execute_process(COMMAND gzip -9nc INPUT_FILE ${out}/${file} OUTPUT_FILE ${out}/${file}.gz COMMAND_ERROR_IS_FATAL ANY)
endfunction()
ostrel_gzip(${CMAKE_CURRENT_LIST_DIR}/packaging/changelog.in changelog)
install(FILES ${out}/changelog.gz DESTINATION ${doc})
ostrel_gzip(${CMAKE_CURRENT_LIST_DIR}/packaging/manpage.1.in ${OSTREL_PACKAGE_NAME}.1)
install(FILES ${out}/${OSTREL_PACKAGE_NAME}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(icons ${CMAKE_SOURCE_DIR}/config/icons)
foreach(size 16 24 32 48 64 128 512)
  install(FILES ${icons}/${size}x${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${OSTREL_APP_ID}.png)
endforeach()
install(FILES ${icons}/128x128@2x.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
  RENAME ${OSTREL_APP_ID}.png)
install(FILES ${icons}/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${OSTREL_APP_ID}.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${OSTREL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${OSTREL_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${OSTREL_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${OSTREL_LONG_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${OSTREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OSTREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libayatana-appindicator3-1 | libappindicator3-1, pulseaudio-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg")
set(CPACK_STRIP_FILES ON)
include(CPack)
