# The Debian package "ostrel-client": the executable, the modules it opens on first use
# (in OSTREL_MODULE_SUBDIR, where the packaged executable looks for them), a desktop entry
# that hands "ostrel:" links to it, and the hicolor icons. Name, version, description, icons and
# the deep-link scheme come from config/shell.json; the dependencies are computed from
# the linked libraries (dpkg-shlibdeps), never listed by hand.
if(NOT TARGET ostrel-client)
  return()
endif()

file(READ ${CMAKE_SOURCE_DIR}/config/shell.json shell_json)
string(JSON OSTREL_PRODUCT_NAME GET "${shell_json}" productName)
string(JSON OSTREL_PACKAGE_VERSION GET "${shell_json}" version)
string(JSON OSTREL_PACKAGE_NAME GET "${shell_json}" package name)
string(JSON OSTREL_DESCRIPTION GET "${shell_json}" package description)
string(JSON OSTREL_APP_ID GET "${shell_json}" identifier)
string(JSON OSTREL_DEEP_LINK_SCHEME GET "${shell_json}" plugins deep-link desktop schemes 0)

include(GNUInstallDirs)
install(TARGETS ostrel-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Beside the executable's prefix, where the installed client looks for them first.
get_property(modules GLOBAL PROPERTY OSTREL_MODULES)
install(TARGETS ${modules} LIBRARY DESTINATION ${OSTREL_MODULE_SUBDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/ostrel-client.desktop.in
  ${CMAKE_BINARY_DIR}/packaging/${OSTREL_APP_ID}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${OSTREL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
    RENAME ${OSTREL_PACKAGE_NAME}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${OSTREL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${OSTREL_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${OSTREL_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${OSTREL_PRODUCT_NAME} developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
