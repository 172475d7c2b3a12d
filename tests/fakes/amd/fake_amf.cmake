# The fake AMD media runtime: a shared library with the runtime's file name (amfrt64.dll on
# Windows, libamfrt64.so.1 elsewhere) and its two exported entry points, plus the test control
# of fake_amf_control.h. It decodes the H.264 it is given with the real OpenH264 library, so the
# pictures it hands out are real. Users: quorix_add_fake_amf(<test target>) puts the fake where
# the test's library lookup finds it first.
set(QUORIX_FAKE_AMF_SOURCE ${CMAKE_CURRENT_LIST_DIR}/fake_amf_runtime.cpp CACHE INTERNAL "")

function(quorix_add_fake_amf test_target)
  set(fake ${test_target}_fake_amf)
  add_library(${fake} SHARED ${QUORIX_FAKE_AMF_SOURCE})
  target_include_directories(${fake} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${fake} PRIVATE PkgConfig::OPENH264)
  if(WIN32)
    target_link_libraries(${fake} PRIVATE d3d11 dxgi)
    target_link_options(${fake} PRIVATE -static -static-libgcc -static-libstdc++)
    set_target_properties(${fake} PROPERTIES OUTPUT_NAME amfrt64 PREFIX "" IMPORT_PREFIX ""
      RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${test_target}>)
  else()
    set(fake_dir ${CMAKE_CURRENT_BINARY_DIR}/${fake})
    set_target_properties(${fake} PROPERTIES OUTPUT_NAME amfrt64 PREFIX lib SUFFIX .so.1
      LIBRARY_OUTPUT_DIRECTORY ${fake_dir})
    # dlopen by bare name searches the program's DT_RPATH (not DT_RUNPATH, which would count
    # only for calls made from the program itself: under the sanitizers the dlopen call comes
    # from their runtime library).
    set_property(TARGET ${test_target} APPEND PROPERTY BUILD_RPATH ${fake_dir})
    target_link_options(${test_target} PRIVATE -Wl,--disable-new-dtags)
  endif()
  add_dependencies(${test_target} ${fake})
endfunction()
