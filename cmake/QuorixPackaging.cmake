# Debian packages made with CPack from the install components (QuorixInstall.cmake):
#
#   libquorix-player<major>   lib      the shared library
#   libquorix-player-dev      dev      headers, development link, CMake config, pkg-config, examples
#   quorix-play               play     the command-line player
#   quorix-service            service  the reference service
#
# Configure with -DCMAKE_INSTALL_PREFIX=/usr (GNUInstallDirs then picks the multiarch libdir) and
# run `cpack -G DEB` in the build tree; scripts/package linux does both. The Debian dependencies
# of each package come from the build itself: dpkg-shlibdeps reads the ELF files of the package
# and names the packages that provide the libraries they need. The library package carries a
# shlibs file, so packages built against it elsewhere get their dependency the Debian way.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorix-player)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quorix-player developers")
# A release sets the real maintainer; the default only marks a development build.
set(QUORIX_PACKAGE_MAINTAINER "quorix-player developers <noreply@invalid>" CACHE STRING
  "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${QUORIX_PACKAGE_MAINTAINER}")
# Each package's Description is its component's text below (first line the summary); no
# CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack would put in front of every one of them.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev)
if(TARGET quorix-play)
  list(APPEND CPACK_COMPONENTS_ALL play)
endif()
if(TARGET quorix-service)
  list(APPEND CPACK_COMPONENTS_ALL service)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# quorix-play needs libquorix-player.so.<major>, which no installed package provides yet: the
# build tree's copy lets dpkg-shlibdeps read it, and the dependency on the library package is
# named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(quorix_lib_package libquorix-player${PROJECT_VERSION_MAJOR})
set(quorix_exact "${quorix_lib_package} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${quorix_lib_package})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# The dynamic linker's cache learns of the new shared object when the package is installed.
file(WRITE ${PROJECT_BINARY_DIR}/install-files/deb-lib/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/install-files/deb-lib/triggers)
set(CPACK_DEBIAN_LIB_DESCRIPTION
  "Live video and recordings from the cloud video service (shared library)
The quorix-player SDK shows a live video stream, or a recorded stretch of
one, from the cloud video service inside an application's window, with
sound. This package holds the shared library that applications load.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquorix-player-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${quorix_exact}")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "Live video and recordings from the cloud video service (development files)
Headers of the C and C++ interfaces, the development link, the CMake package
config (find_package(QuorixPlayer CONFIG), target quorix::player), the pkg-
config file quorix-player.pc and the C and C++ embedding examples.")

set(CPACK_DEBIAN_PLAY_PACKAGE_NAME quorix-play)
set(CPACK_DEBIAN_PLAY_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PLAY_PACKAGE_DEPENDS "${quorix_exact}")
set(CPACK_DEBIAN_PLAY_DESCRIPTION
  "Command-line player for the cloud video service
quorix-play plays a live stream or a recording through the quorix-player
library, in a window or headless, and can save a snapshot and the sound.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME quorix-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
  "Reference service for the quorix-player protocol
quorix-service is the other end of the player's protocol: it checks the
signed session request and streams SRTP-protected media from clips on disk
(or a built-in demo clip), with fault injection for tests and soak runs.")

include(CPack)
