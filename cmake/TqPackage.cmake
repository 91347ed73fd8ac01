# The Debian package (`make package`, or cpack in the build tree): whatever
# the install rules install, under /usr. Its run-time dependencies are
# computed from the binaries by dpkg-shlibdeps; the project's own libraries
# are found in the package itself through the $ORIGIN RPATHs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package's maintainer: the project's role address, never a person's;
# whoever builds the package for an organisation sets their own.
set(TQ_PACKAGE_MAINTAINER "tqhyjz maintainers <maintainers@tqhyjz.org>" CACHE STRING
  "Maintainer field of the Debian package (Name <address>)")
set(CPACK_PACKAGE_CONTACT "${TQ_PACKAGE_MAINTAINER}")
# carryforward --connection reaches a SQL Server through the FreeTDS ODBC
# driver; the embedded server needs nothing more.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc")
# The maintainer scripts: a reload of systemd's units. The project's
# libraries are private (no ldconfig), which CPack's own scripts would run.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/resources/debian/postinst ${PROJECT_SOURCE_DIR}/resources/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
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

# What Debian wants beside the files: the copyright and the changelog (gzip
# without a time stamp, so that the package is the same on every build).
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
  @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND ${TQ_GZIP} -n -9 -c ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
  COMMENT "Package changelog")
add_custom_target(tq_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
