# The Debian package (`make package`, or cpack in the build tree): whatever
# the install rules install, under /usr. Its run-time dependencies are
# computed from the binaries by dpkg-shlibdeps; the project's own libraries
# are found in the package itself through the $ORIGIN RPATHs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tqhyjz maintainers <tqhyjz@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "year-end carry-forward of the operation-outsourcing subsystem (HY)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The host program carryforward carries an account's operation-outsourcing\n\
documents from the previous fiscal year's database into the new year's,\n\
on an embedded SQL Server stand-in whose databases are SQLite files.\n\
The package holds the programs, the carry-forward component and the\n\
libraries around it (automation runtime, ADO objects, embedded server,\n\
suite components), the resource catalogue and the man pages.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/${TQ_PKGLIBDIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
