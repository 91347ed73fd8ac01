# Fails unless every dynamic symbol that the shared library LIBRARY defines
# belongs to its public interface:
#   - it is in one of the library's own NAMESPACES (a comma-separated list);
#     a copy of another library's template or of the standard library's is
#     not, nor are the plain C names of the toolchain;
#   - no part of it is in a namespace named internal, detail or *_detail,
#     or in an anonymous namespace;
#   - the entity it names (a class, function or constant, the last part of
#     its qualified name) is declared in the library's public headers
#     (HEADERS, a comma-separated list of folders).
# Any other symbol is a private name that a caller could come to rely on.
execute_process(COMMAND nm -DC --defined-only ${LIBRARY}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "," ";" namespaces "${NAMESPACES}")
string(REPLACE "," ";" header_dirs "${HEADERS}")
set(headers_text "")
foreach(dir IN LISTS header_dirs)
  file(GLOB_RECURSE headers "${dir}/*.h")
  foreach(header IN LISTS headers)
    file(READ ${header} text)
    string(APPEND headers_text " ${text} ")
  endforeach()
endforeach()

string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(count 0)
set(wrong "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" symbol "${line}")
  math(EXPR count "${count} + 1")
  string(REGEX REPLACE "^(vtable for |typeinfo for |typeinfo name for |VTT for |non-virtual thunk to |virtual thunk to |guard variable for )" "" name "${symbol}")
  set(own FALSE)
  foreach(ns IN LISTS namespaces)
    string(FIND "${name}" "${ns}::" at)
    if(at EQUAL 0)
      set(own TRUE)
    endif()
  endforeach()
  if(NOT own)
    string(APPEND wrong "\n  ${symbol}  (not in ${NAMESPACES})")
    continue()
  endif()
  if(name MATCHES "(::internal::|::detail::|_detail::|\\(anonymous namespace\\))")
    string(APPEND wrong "\n  ${symbol}  (a private namespace)")
    continue()
  endif()
  # The entity: without template arguments, the parameter list and
  # qualifiers, the last part of the qualified name.
  if(name MATCHES "::operator")
    set(entity operator)
  else()
    set(entity "${name}")
    string(REGEX REPLACE "\\[abi:[a-z0-9]+\\]" "" entity "${entity}")
    set(previous "")
    while(NOT entity STREQUAL previous)
      set(previous "${entity}")
      string(REGEX REPLACE "<[^<>]*>" "" entity "${entity}")
    endwhile()
    string(REGEX REPLACE "\\(.*$" "" entity "${entity}")
    string(REGEX REPLACE "^.*::~?" "" entity "${entity}")
  endif()
  string(REGEX MATCH "[^A-Za-z0-9_]${entity}[^A-Za-z0-9_]" declared "${headers_text}")
  if(NOT declared)
    string(APPEND wrong "\n  ${symbol}  (${entity} is not declared in ${HEADERS})")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} defines no dynamic symbol: its interface is not exported")
endif()
if(wrong)
  message(FATAL_ERROR "${LIBRARY} exports names outside its interface:${wrong}")
endif()
message(STATUS "${LIBRARY}: ${count} dynamic symbols, all of its interface")
