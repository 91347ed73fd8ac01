# The installed layout, and the two functions every shipped target joins.
#
#   <prefix>/<bindir>/                    programs (tq_install_program)
#   <prefix>/<libdir>/tqhyjz/             the project's private libraries
#                                         (tq_install_library), the component
#                                         libtqhyjz.so among them
#   <prefix>/<datadir>/tqhyjz/catalog.json  the resource catalogue
#   <prefix>/<mandir>/man1/<program>.1.gz a man page per program
#
# The build tree has the same layout under ${CMAKE_BINARY_DIR}, so a program
# finds its libraries and the catalogue by the same relative paths whether it
# runs from the build tree or from an installed tree, wherever that is: the
# RPATHs are $ORIGIN-relative and the code asks only where it is itself
# (/proc/self/exe, dladdr). Nothing refers back to the source or build tree.
include(GNUInstallDirs)

set(TQ_PKGLIBDIR ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME})
set(TQ_PKGDATADIR ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})
# Relative paths between the folders, the same in every tree (a placeholder
# root stands for the prefix, which may be chosen only at install time).
file(RELATIVE_PATH TQ_BIN_TO_PKGLIB /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${TQ_PKGLIBDIR})
file(RELATIVE_PATH TQ_PKGLIB_TO_PKGDATA /prefix/${TQ_PKGLIBDIR} /prefix/${TQ_PKGDATADIR})

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${TQ_PKGLIBDIR})
# The build tree is laid out like an installed tree, so it links with the
# RPATHs an installed tree needs and nothing is relinked on install.
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
# Programs (the tests too) look in the project's library folder; libraries,
# which all live in that folder, beside themselves (see tq_library_rpaths).
set(CMAKE_INSTALL_RPATH "$ORIGIN/${TQ_BIN_TO_PKGLIB}")
set(TQ_MAN_DIR ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_MANDIR}/man1)

find_program(TQ_HELP2MAN help2man)
find_program(TQ_GZIP gzip)

# The catalogue where the libraries look for it, in the build tree too;
# configure_file copies it again whenever the source changes.
configure_file(${PROJECT_SOURCE_DIR}/resources/catalog.json
  ${CMAKE_BINARY_DIR}/${TQ_PKGDATADIR}/catalog.json COPYONLY)
install(FILES ${PROJECT_SOURCE_DIR}/resources/catalog.json DESTINATION ${TQ_PKGDATADIR})

# The shipped programs and libraries, for the install tests.
set_property(GLOBAL PROPERTY TQ_INSTALLED_PROGRAMS "")
set_property(GLOBAL PROPERTY TQ_INSTALLED_LIBRARIES "")

# tq_install_library(<target>): a private shared library of the project,
# installed beside the others; it finds its siblings through $ORIGIN. Every
# shared library that a shipped program or library needs joins with this
# line in its CMakeLists.txt.
function(tq_install_library target)
  install(TARGETS ${target} LIBRARY DESTINATION ${TQ_PKGLIBDIR})
  set_property(GLOBAL APPEND PROPERTY TQ_INSTALLED_LIBRARIES $<TARGET_FILE_NAME:${target}>)
endfunction()

# tq_install_program(<target> [HELP_OPTION <option>]): a program users run.
# Installs it and a man page <name>.1 made by help2man from the program's
# own --help (or the option given, e.g. one that prints every subcommand's
# help), with the
# sections of docs/man/<name>.h2m added when that file exists. <name> is the
# target's OUTPUT_NAME (set it before the call) or else the target's name:
# a program named like one of the libraries (tqsqlserver) takes another
# target name and sets OUTPUT_NAME. One line per program joins it.
function(tq_install_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HELP_OPTION" "")
  if(NOT arg_HELP_OPTION)
    set(arg_HELP_OPTION --help)
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY TQ_INSTALLED_PROGRAMS ${name})
  if(NOT TQ_HELP2MAN OR NOT TQ_GZIP)
    message(WARNING "help2man or gzip not found: no man page for ${name}")
    return()
  endif()
  set(page ${TQ_MAN_DIR}/${name}.1.gz)
  set(include_args "")
  set(include_file ${PROJECT_SOURCE_DIR}/docs/man/${name}.h2m)
  if(EXISTS ${include_file})
    set(include_args --include=${include_file})
  else()
    set(include_file "")
  endif()
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TQ_MAN_DIR}
    # help2man runs the program; its output is compressed without a time
    # stamp so that the page is the same on every build.
    COMMAND ${TQ_HELP2MAN} --no-info --no-discard-stderr --help-option=${arg_HELP_OPTION}
      --version-string=${PROJECT_VERSION} ${include_args}
      --output=${TQ_MAN_DIR}/${name}.1 $<TARGET_FILE:${target}>
    COMMAND ${TQ_GZIP} -n -9 -f ${TQ_MAN_DIR}/${name}.1
    DEPENDS ${target} ${include_file}
    COMMENT "Man page ${name}.1"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# Every shared or module library of the project (shipped or only for the
# tests) gets the RPATH $ORIGIN, unless it set one of its own. Run once, at
# the end of the top directory, when every target exists.
function(tq_library_rpaths)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(rpath ${target} INSTALL_RPATH)
      if(type MATCHES "^(SHARED|MODULE)_LIBRARY$" AND rpath STREQUAL CMAKE_INSTALL_RPATH)
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
      endif()
    endforeach()
  endwhile()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tq_library_rpaths)
