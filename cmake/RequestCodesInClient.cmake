# Fails when a source of the console outside console/client names a request
# code or includes the request-code header: models and widgets reach the
# server through the typed calls, which alone know the codes.
# Usage: cmake -DCONSOLE=<repo>/console -P RequestCodesInClient.cmake
file(GLOB_RECURSE sources RELATIVE ${CONSOLE} ${CONSOLE}/*.h ${CONSOLE}/*.cpp)
set(found "")
foreach(source IN LISTS sources)
  if(source MATCHES "^client/")
    continue()
  endif()
  file(STRINGS ${CONSOLE}/${source} lines
    REGEX "(^|[^A-Za-z0-9_])rq[A-Z][A-Za-z0-9]*|/request_codes\\.h\"")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "These lines spell request codes outside console/client:${found}")
endif()
