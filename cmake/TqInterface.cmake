# tq_library_interface(<target> [OBJECTS <object library>] NAMESPACES <ns>...):
# a shared library that shows only its interface to the dynamic linker.
# OBJECTS names the object library the shared one is made of, when tests
# link those objects to reach what the library keeps inside.
#
# Its code is compiled with hidden visibility (inline member functions too),
# so that only what its public headers declare in TQ_API namespace blocks
# (automation/export.h) is visible; its version script then keeps, of what
# is visible, the names of its own namespaces: the copies of other
# libraries' inline templates that it instantiates (a DispatchTable of one
# of its classes, a std::vector of a Text) stay inside it. The libraries and
# their namespaces are recorded for the test that reads each library's
# dynamic symbols back (tests/support/check_interface.cmake).
function(tq_library_interface target)
  if(WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OBJECTS" "NAMESPACES")
  set_target_properties(${target} ${arg_OBJECTS} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set(patterns "")
  foreach(ns IN LISTS arg_NAMESPACES)
    # A pattern is a glob only unquoted, so "?" stands for the blanks of the
    # special names.
    foreach(prefix "" "vtable?for?" "typeinfo?for?" "typeinfo?name?for?" "VTT?for?"
                   "non-virtual?thunk?to?" "virtual?thunk?to?" "guard?variable?for?")
      string(APPEND patterns "      ${prefix}${ns}::*;\n")
    endforeach()
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${script} CONTENT
    "{\n  global:\n    extern \"C++\" {\n${patterns}    };\n  local:\n    *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  set_property(GLOBAL APPEND PROPERTY TQ_INTERFACE_LIBRARIES ${target})
  set_property(TARGET ${target} PROPERTY TQ_INTERFACE_NAMESPACES ${arg_NAMESPACES})
endfunction()
