# Fails when a source file of the programs, their tests, benchmarks or fuzz
# targets grows past a thousand lines: a file that long holds more than one
# unit (or, for tests, more than one theme), which belongs in a file of its
# own. The store's entry format is one unit of that length.
# Usage: cmake -DROOT=<repo> -P FileSizes.cmake
set(limit 1000)
set(allowed common/passfile/entry.cpp)
set(found "")
foreach(folder common console platform server tests bench fuzz)
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  # The test peers' npm packages are installed beside them, and are not ours.
  list(FILTER sources EXCLUDE REGEX "/node_modules/")
  foreach(source IN LISTS sources)
    list(FIND allowed ${source} at)
    if(at GREATER -1)
      continue()
    endif()
    file(READ ${ROOT}/${source} text)
    string(REGEX MATCHALL "\n" ends "${text}")
    list(LENGTH ends count)
    if(count GREATER limit)
      string(APPEND found "\n  ${source}: ${count} lines")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Source files over ${limit} lines:${found}")
endif()
