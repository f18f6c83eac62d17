# Install rules of the Linux build and its Debian package.
#
#   <prefix>/lib/zavix-upload-client/   the program with version.ini and
#                                        service.ini, which it reads from its
#                                        own folder
#   <prefix>/lib/zavix-upload-client/lib/  libVexDumpw.so, found through the
#                                        RPATH $ORIGIN/lib (a private folder:
#                                        no ldconfig, no maintainer scripts)
#   <prefix>/bin/zavix-upload-client    a link to the program
#   <prefix>/share/applications/        the menu entry
#   <prefix>/share/icons/hicolor/       the icon, rendered from
#                                        resources/svg/ZAVIX-Desktop.ico.svg by
#                                        scripts/render-images.sh
#
# The program keeps what it writes under the user's data folder
# (platform::stateFolder()), never here. Style sheet, images and
# translations are compiled into the program. Nothing of devservice, the
# tests or the benchmarks is installed.
#
# The package: cpack -G DEB --config <build>/CPackConfig.cmake, installed
# under /usr, named zavix-upload-client_<version>_amd64.deb with the version
# of version.ini without its leading "V".

set(ZAVIX_PACKAGE_NAME zavix-upload-client)
set(_zavix_private lib/${ZAVIX_PACKAGE_NAME})

set_target_properties(ZavixUploadClient PROPERTIES INSTALL_RPATH "\$ORIGIN/lib")
install(TARGETS ZavixUploadClient RUNTIME DESTINATION ${_zavix_private})
install(TARGETS VexDumpw LIBRARY DESTINATION ${_zavix_private}/lib)
install(FILES ${CMAKE_BINARY_DIR}/version.ini ${CMAKE_BINARY_DIR}/service.ini DESTINATION ${_zavix_private})
install(CODE "
  set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${_bin}\")
  file(CREATE_LINK ../${_zavix_private}/ZavixUploadClient \"\${_bin}/${ZAVIX_PACKAGE_NAME}\" SYMBOLIC)
  message(STATUS \"Installing: \${_bin}/${ZAVIX_PACKAGE_NAME} -> ../${_zavix_private}/ZavixUploadClient\")
")
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/${ZAVIX_PACKAGE_NAME}.desktop DESTINATION share/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION share/icons)
install(FILES ${PROJECT_SOURCE_DIR}/resources/svg/ZAVIX-Desktop.ico.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME ${ZAVIX_PACKAGE_NAME}.svg)

string(REGEX REPLACE "^V" "" ZAVIX_PACKAGE_VERSION "${ZAVIX_INSTALLED_VERSION}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZAVIX_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${ZAVIX_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Zavix")
set(CPACK_PACKAGE_CONTACT "Zavix upload client developers <upload-client@zavix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the Zavix video service")
set(CPACK_PACKAGE_DESCRIPTION "Logs in to a Zavix account, uploads video files to the account's store\n(pause, resume, retry, restore after a restart) and manages the account's\nvideos, categories and upload history.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME "${ZAVIX_PACKAGE_NAME}_${ZAVIX_PACKAGE_VERSION}_amd64")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the program and libVexDumpw.so link
# (dpkg-shlibdeps: Qt 5 Core/Gui/Widgets, libcurl, OpenSSL, the C and C++
# runtimes); the private library is found in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# Debian's binaries are stripped; the build folder keeps the symbols.
set(CPACK_STRIP_FILES ON)
# The Chinese texts need a CJK font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei")
# No maintainer scripts: the menu and icon caches follow through dpkg's
# triggers of desktop-file-utils and hicolor-icon-theme.
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
