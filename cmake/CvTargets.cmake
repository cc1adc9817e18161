# Shared compile settings and the helpers that every folder uses.

add_library(cv_options INTERFACE)
target_compile_options(cv_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wnull-dereference
  -Wimplicit-fallthrough -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports false overlaps in inlined std::string concatenation at -O2
  # and above (GCC bug 105329), which would fail every optimised build.
  target_compile_options(cv_options INTERFACE -Wno-restrict)
endif()
if(CV_WERROR)
  target_compile_options(cv_options INTERFACE -Werror)
endif()
if(CV_SANITIZE)
  target_compile_options(cv_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(cv_options INTERFACE -fsanitize=address,undefined)
endif()
if(CV_FUZZ AND CV_FUZZ_INSTRUMENT)
  # An undefined-behaviour report ends the run as a crash does, so that the
  # fuzzer keeps the input and stops instead of printing and going on.
  target_compile_options(cv_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(cv_options INTERFACE -fsanitize=address,undefined)
endif()
if(CV_TSAN)
  target_compile_options(cv_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(cv_options INTERFACE -fsanitize=thread)
endif()

# mold links the big sanitized test programs in a fraction of ld's time; the
# system linker stays the fallback where it is missing.
option(CV_MOLD "Link with mold when it is installed" ON)
if(CV_MOLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold CV_HAVE_MOLD)
  if(CV_HAVE_MOLD)
    target_link_options(cv_options INTERFACE -fuse-ld=mold)
  endif()
endif()

# cv_library(<name> [FOLDERS dir...] [DEPS ...]): a static library of every
# .cpp in the current folder and in the FOLDERS given (relative to it).
# Files named *_aesni.cpp are built with the AES-NI instruction set; the code
# selects them at run time only when the CPU has it.
function(cv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;FOLDERS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS ARG_FOLDERS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(NOT sources)
    # A folder whose units are not written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE cv_options ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  # Unity batches: the heavy inline code of the headers (JSON, XML, Asio,
  # the standard library) is compiled once per batch instead of once per
  # file, which keeps the sanitizer build within CI's budget. File-local
  # names must therefore differ between the files of one library.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC cv_options ${ARG_DEPS})
  foreach(src IN LISTS sources)
    if(src MATCHES "_aesni\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-maes;-msse4.1"
        SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Precompiled headers: the standard headers almost every unit includes, plus
# the heavy library headers a target uses (JSON, the XML document object,
# Asio, GoogleTest). Parsing these once per target instead of once per unit
# roughly halves the debug build.
set(CV_PCH_STD <string> <string_view> <vector> <memory> <cstdint> <cstddef> <filesystem>
  <functional> <algorithm> <optional> <span> <mutex> <map> <chrono> <array> <atomic>)
function(cv_precompile target)
  target_precompile_headers(${target} PRIVATE ${CV_PCH_STD} ${ARGN})
endfunction()
# Most targets want the same heavy headers; building one precompiled header
# per target would parse them again for each. A target reuses the header of
# the first one of its kind instead (same compile flags, so that g++ accepts
# it; -Winvalid-pch with -Werror stops a build where it would not).
function(cv_precompile_as target owner)
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# cv_text_table(<target> <table.tsv> <FunctionName>): compiles a text table of
# the current folder into <target>, as `FunctionName(TextLanguage)`.
function(cv_text_table target table function)
  get_filename_component(stem ${table} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem}_table.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND cv_text_table_gen ${CMAKE_CURRENT_SOURCE_DIR}/${table} ${out} ${function}
    DEPENDS cv_text_table_gen ${CMAKE_CURRENT_SOURCE_DIR}/${table}
    COMMENT "Making the text tables of ${table}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# cv_server_allocator(<program>): the server programs allocate through
# jemalloc, whose background thread hands memory freed by requests back to
# the system within seconds, idle or not (glibc's per-thread arenas keep it
# for good). The sanitizers bring allocators of their own, so their builds
# keep the C library's.
function(cv_server_allocator program)
  if(CV_SANITIZE OR CV_TSAN OR (CV_FUZZ AND CV_FUZZ_INSTRUMENT))
    return()
  endif()
  find_library(CV_JEMALLOC NAMES jemalloc REQUIRED)
  target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/server/hosts/allocator_settings.cpp)
  target_link_libraries(${program} PRIVATE ${CV_JEMALLOC})
endfunction()
