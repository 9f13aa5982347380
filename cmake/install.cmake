# What `make install` and the Debian package put on a machine: the program, stripped, and its
# manual page. build/gcdlcm itself keeps its symbols and debug information for tools/symbolize;
# stripping moves no address, so a report from the installed program reads the same there.
include(GNUInstallDirs)

# Installing and packaging take only the program and its manual page, which the make targets build
# first; they must not start a build of the tests, which may be running from the same tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS gcdlcm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/gcdlcm.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gcdlcm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "greatest common divisor and least common multiple of two whole numbers")
set(CPACK_PACKAGE_CONTACT "gcdlcm maintainers <maintainers@gcdlcm.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
