# What `cmake --install` puts where (GNUInstallDirs), split into the components the Debian packages
# are made of (QuorixPackaging.cmake):
#
#   lib      the shared library (libquorix-player.so.<major>.<minor>.<patch> and its SONAME link;
#            on Windows quorix-player.dll in bin/)
#   dev      the headers with the generated version.h, the development link (.so, or the mingw
#            import library libquorix-player.dll.a), the CMake package config, quorix-player.pc
#            and the embedding examples with their build file
#   play     quorix-play
#   service  quorix-service (not built for Windows)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORIX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuorixPlayer)
# The Windows SDK archive keeps the examples at its top; elsewhere they are documentation.
if(WIN32)
  set(QUORIX_INSTALL_EXAMPLESDIR examples)
else()
  set(QUORIX_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

install(TARGETS quorix-player EXPORT QuorixPlayerTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quorix DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
install(FILES ${QUORIX_PUBLIC_GENERATED_DIR}/quorix/player/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorix/player COMPONENT dev)

install(EXPORT QuorixPlayerTargets NAMESPACE quorix:: FILE QuorixPlayerTargets.cmake
  DESTINATION ${QUORIX_CMAKE_PACKAGE_DIR} COMPONENT dev)
if(MSVC)
  set(QUORIX_CXX_ABI MSVC)
else()
  set(QUORIX_CXX_ABI GNU)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/QuorixPlayerConfig.cmake.in
  ${PROJECT_BINARY_DIR}/install-files/QuorixPlayerConfig.cmake
  INSTALL_DESTINATION ${QUORIX_CMAKE_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
# An application asking for 1.2 takes any 1.x from 1.2 on: the major is the ABI's.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install-files/QuorixPlayerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install-files/QuorixPlayerConfig.cmake
              ${PROJECT_BINARY_DIR}/install-files/QuorixPlayerConfigVersion.cmake
  DESTINATION ${QUORIX_CMAKE_PACKAGE_DIR} COMPONENT dev)

# pkg-config: the prefix is written relative to the .pc file's folder.
file(RELATIVE_PATH QUORIX_PC_PREFIX_FROM_PCDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QUORIX_PC_PREFIX_FROM_PCDIR "${QUORIX_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/quorix-player.pc.in
  ${PROJECT_BINARY_DIR}/install-files/quorix-player.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install-files/quorix-player.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${QUORIX_INSTALL_EXAMPLESDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/c/minimal.c
  DESTINATION ${QUORIX_INSTALL_EXAMPLESDIR}/c COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/cpp/minimal.cpp
  DESTINATION ${QUORIX_INSTALL_EXAMPLESDIR}/cpp COMPONENT dev)

if(TARGET quorix-play)
  install(TARGETS quorix-play RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT play)
endif()
if(TARGET quorix-service)
  install(TARGETS quorix-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
endif()
