# Cross build for 64-bit Windows with mingw-w64 (x86_64-w64-mingw32), posix thread model, so that
# std::thread and friends exist; winpthread and the C/C++ runtimes are linked in statically by the
# targets that need it.
#
# The five dependencies come from one prefix of static mingw builds (scripts/mingw-deps makes it):
# pass it as -DQUORIX_MINGW_DEPS_PREFIX=<dir> or in the environment variable of the same name.
# Only that prefix and the cross compiler's own sysroot are searched; nothing from the build host's
# /usr leaks into the Windows build.
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
#     -DQUORIX_MINGW_DEPS_PREFIX=$(scripts/mingw-deps --print-prefix)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORIX_MINGW_TRIPLE}-windres)
# Found through PATH like the compilers; binutils carry no thread-model suffix.
find_program(CMAKE_AR ${QUORIX_MINGW_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB ${QUORIX_MINGW_TRIPLE}-ranlib REQUIRED)
find_program(CMAKE_OBJDUMP ${QUORIX_MINGW_TRIPLE}-objdump)

# Windows programs run under Wine in the build's own prefix: CTest's tests (add_test with a
# target) and anyone who runs `tests/windows/wine-run PROGRAM.exe`.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../tests/windows/wine-run")
endif()

# The toolchain file is read again for every try_compile; the prefix must travel with it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORIX_MINGW_DEPS_PREFIX)
if(NOT QUORIX_MINGW_DEPS_PREFIX AND DEFINED ENV{QUORIX_MINGW_DEPS_PREFIX})
  set(QUORIX_MINGW_DEPS_PREFIX "$ENV{QUORIX_MINGW_DEPS_PREFIX}")
endif()
if(NOT QUORIX_MINGW_DEPS_PREFIX)
  message(FATAL_ERROR "mingw-w64 toolchain: set QUORIX_MINGW_DEPS_PREFIX to the static "
                      "dependency prefix (scripts/mingw-deps --print-prefix prints it)")
endif()
set(QUORIX_MINGW_DEPS_PREFIX "${QUORIX_MINGW_DEPS_PREFIX}" CACHE PATH
    "Prefix of the static mingw builds of the dependencies")

# Search: the dependency prefix and the compiler's own sysroot; programs (pkg-config, python)
# from the host.
set(CMAKE_FIND_ROOT_PATH "${QUORIX_MINGW_DEPS_PREFIX}" /usr/${QUORIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${QUORIX_MINGW_DEPS_PREFIX}")

# pkg-config sees only the prefix's .pc files (they locate themselves via ${pcfiledir}).
set(ENV{PKG_CONFIG_LIBDIR} "${QUORIX_MINGW_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
set(PKG_CONFIG_USE_CMAKE_PREFIX_PATH OFF)

# libcrypto: the static archive in the prefix, with its Windows system libraries.
set(OPENSSL_ROOT_DIR "${QUORIX_MINGW_DEPS_PREFIX}")
set(OPENSSL_USE_STATIC_LIBS TRUE)

# A DLL exports exactly what the sources mark dllexport: never symbols of the static archives
# (dependencies, libstdc++, winpthread) linked into it.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--exclude-libs,ALL")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--exclude-libs,ALL")
