# Fails when a source of FOLDER builds a wire packet: it names the packet
# type or includes the packet or request-code headers. The console's widgets
# reach the server only through the typed calls of console/client.
# Usage: cmake -DFOLDER=<folder> -P NoPacketsIn.cmake
file(GLOB_RECURSE sources ${FOLDER}/*.h ${FOLDER}/*.cpp)
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "TCSDataPacket|/packet\\.h\"|/request_codes\\.h\"")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "These lines build packets outside console/client:${found}")
endif()
