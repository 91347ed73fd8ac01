# Fails unless the shared library LIBRARY names, among the project's own
# libraries, only the automation runtime as a dependency: the component sees
# ADO, the embedded server and the suite only through interfaces and
# automation names, so that the same sources run on another ADO and another
# suite.
execute_process(COMMAND objdump -p ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" lines "${out}")
set(project_libs)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "NEEDED +" "" name "${line}")
  if(name MATCHES "^libtq")
    list(APPEND project_libs "${name}")
  endif()
endforeach()
if(NOT project_libs STREQUAL "libtqautomation.so")
  message(FATAL_ERROR "${LIBRARY} depends on the project's ${project_libs}\n"
                      "expected only libtqautomation.so")
endif()
