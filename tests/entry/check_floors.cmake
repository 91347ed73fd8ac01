# Fails unless the component's folders (SOURCE_DIR, src/tqhyjz) include one
# another only downwards, floor by floor:
#   module/    the module's state and live-object count: only itself
#   messages/  texts and message boxes: module/
#   engine/    the carry-forward and the registry update: module/
#   entry/     the entry and its class: module/, messages/, engine/
#   server/    the library's exports: every floor
# A folder's own files may include one another. A header of a higher floor
# included from below would tie the floors together again.
cmake_minimum_required(VERSION 3.25)
set(floors module messages engine entry server)
set(allowed_module module)
set(allowed_messages module messages)
set(allowed_engine module engine)
set(allowed_entry module messages engine entry)
set(allowed_server module messages engine entry server)
set(wrong "")
foreach(floor IN LISTS floors)
  file(GLOB files "${SOURCE_DIR}/${floor}/*.h" "${SOURCE_DIR}/${floor}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include \"[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z]+)/.*$" "\\1" folder "${line}")
      if(folder IN_LIST floors AND NOT folder IN_LIST allowed_${floor})
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        string(APPEND wrong "\n  ${name}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "an include reaches up a floor:${wrong}")
endif()
