# The libraries the player stands on, found as installed packages (never vendored). For the
# Windows cross build scripts/windows points PKG_CONFIG_LIBDIR and OPENSSL_ROOT_DIR at the static
# mingw builds it keeps outside the tree.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(JSONPARSER REQUIRED IMPORTED_TARGET json-parser)
if(QUORIX_WITH_DAV1D)
  pkg_check_modules(DAV1D REQUIRED IMPORTED_TARGET dav1d)
endif()
if(NOT WIN32)
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
endif()
find_package(Threads REQUIRED)

add_library(quorix_deps INTERFACE)
target_link_libraries(quorix_deps INTERFACE
  OpenSSL::Crypto PkgConfig::SRTP2 PkgConfig::OPENH264 PkgConfig::OPUS PkgConfig::JSONPARSER
  Threads::Threads)
if(QUORIX_WITH_DAV1D)
  target_link_libraries(quorix_deps INTERFACE PkgConfig::DAV1D)
  target_compile_definitions(quorix_deps INTERFACE QUORIX_HAVE_DAV1D)
endif()
if(WIN32)
  # Static mingw builds: their own system dependencies, listed here once.
  target_link_libraries(quorix_deps INTERFACE ws2_32 crypt32 bcrypt ole32 winmm d3d11 dxgi
    d3dcompiler uuid advapi32 user32)
else()
  target_link_libraries(quorix_deps INTERFACE PkgConfig::SDL2 ${CMAKE_DL_LIBS})
endif()
