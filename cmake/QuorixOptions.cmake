option(QUORIX_BUILD_TESTS "Build the unit and integration tests" ON)
option(QUORIX_BUILD_TOOLS "Build quorix-service and quorix-play" ON)
option(QUORIX_BUILD_EXAMPLES "Build the embedding examples" ON)
option(QUORIX_BUILD_BENCH "Build the benchmarks" OFF)
option(QUORIX_BUILD_FUZZ "Build the libFuzzer targets (clang)" OFF)
# The software AV1 decoder (dav1d). Off leaves AV1 to the GPU back-ends alone.
option(QUORIX_WITH_DAV1D "Build the software AV1 decoder on dav1d" ON)
set(QUORIX_SANITIZE "" CACHE STRING "Sanitizers: empty, address (ASan+UBSan) or thread")
option(QUORIX_CCACHE "Compile through ccache when it is installed" ON)

# scripts/test builds six trees (plain, two sanitizers, fuzzers, benchmarks, Windows) from clean
# clones; through ccache a tree whose sources did not change compiles from the cache. Paths are
# made relative to the source tree and the build directory is left out of the hash, so one clone
# finds what another compiled (debug information then names the first clone's directories).
find_program(QUORIX_CCACHE_PROGRAM ccache)
if(QUORIX_CCACHE AND QUORIX_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(quorix_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
    ${QUORIX_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${quorix_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${quorix_launcher})
endif()

if(QUORIX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUORIX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUORIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORIX_SANITIZE must be empty, address or thread")
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
endif()
