# The Windows test programs as CTest tests under Wine (included by tests/CMakeLists.txt at its end,
# once every program and its properties exist). `ctest --preset windows` runs them all,
# `ctest --preset windows -R NAME` one program (every phase and variant of it) with the fixtures
# it needs. Each test is one run: program x phase x variant, named <program>.<phase>[.<variant>],
# its output kept in build/windows/wine-logs/<run>.log. The emulator tests/windows/wine-run starts
# the program under Wine; the fixtures (tests/windows/wine-fixture, tests named fixture:...) make
# the prefix, its phases and the servers. All runs share one prefix and take it one at a time
# (RESOURCE_LOCK wine_prefix); preparations and services of other runs may go on meanwhile.
#
# Every program made with quorix_add_test runs in the phase "default" unless its target says
# otherwise; optional target properties, set anywhere after quorix_add_test, tune that:
#
#   set_property(TARGET my_test PROPERTY QUORIX_WINE_PHASE machineid win10)  # one run per phase
#   set_property(TARGET my_test PROPERTY QUORIX_WINE_ENV NAME=value OTHER=x)  # extra environment
#   set_property(TARGET my_test PROPERTY QUORIX_WINE_VARIANTS                 # one run per variant
#                device:PULSE_SERVER=null,MY_EXPECT=present none:MY_EXPECT=absent)
#   (values may not contain ";", nor "," inside a variant; a variant name is a word)
#   set_property(TARGET my_test PROPERTY QUORIX_WINE_PREPARE                  # host command and
#                sh ${PROJECT_SOURCE_DIR}/tests/fixtures/make_it.sh)         # its arguments
#   set_property(TARGET my_test PROPERTY QUORIX_WINE_BEFORE command args)     # in the prefix,
#                                                                            # just before the run
#
# A variant's variables come after QUORIX_WINE_ENV's; the program also sees QUORIX_WINE_VARIANT
# (the variant's name). Every program sees QUORIX_WINE_PHASE, QUORIX_WINE_MACHINE_ID and
# QUORIX_WINE_OUTPUT_DIR (files it keeps for a person: wine-logs/<run>.files).
#
# Phases, in this order, each building on the previous one (nothing is undone; a program that
# changes the prefix must put it back before it exits): default, machineid, win10 (see
# tests/windows/wine-fixture). A phase's fixture waits for every run of the phase before it
# (DEPENDS) and ends with `wineserver -w`.
#
# Servers on request, as values of QUORIX_WINE_ENV or of a variant:
#   DISPLAY=xvfb        the shared Xvfb server (fixture wine.xvfb)
#   PULSE_SERVER=null   the shared PulseAudio null sink and its recording (fixture wine.pulse),
#                       named to the program as QUORIX_WINE_SINK_CAPTURE; without it a program
#                       finds no sound server (the no-device path)
#   NAME=quorix-service [flags]
#                       the Linux build's quorix-service for this run alone on a free loopback
#                       port (NAME gets the port), started by a fixture after the run's
#                       preparation: @scratch@ in the flags is the run's scratch folder. A program
#                       that reaches the build-time port only passes --port N.
# QUORIX_WINE_PREPARE is a fixture of its run (fixture:<run>.prepare): a host command that makes
# files in an empty scratch folder ($QUORIX_WINE_SCRATCH and its last argument), which the
# program finds as QUORIX_WINE_SCRATCH. It must leave the prefix alone: CTest may run it while
# other programs run. What must touch the prefix goes in QUORIX_WINE_BEFORE, which the emulator
# runs just before the program.

set(QUORIX_WINE_PHASES default machineid win10)
set(QUORIX_WINE_MACHINE_ID "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")
set(QUORIX_WINE_TIMEOUT 300 CACHE STRING "Seconds one Windows test program may run under Wine")
set(QUORIX_WINE_SERVICE "${PROJECT_SOURCE_DIR}/build/linux/tools/service/quorix-service"
    CACHE FILEPATH "The Linux quorix-service the Windows programs play from")

set(wine_fixture_script ${CMAKE_CURRENT_LIST_DIR}/wine-fixture)
set(wine_environment
  QUORIX_WINE_BUILD=${PROJECT_BINARY_DIR}
  QUORIX_WINE_MACHINE_ID=${QUORIX_WINE_MACHINE_ID}
  QUORIX_WINE_SERVICE=${QUORIX_WINE_SERVICE}
  QUORIX_WINE_PROBE=$<TARGET_FILE:wine_probe>)

# quorix_wine_fixture(NAME COMMAND words... [SETUP fixture] [CLEANUP fixtures...]
#                     [REQUIRES fixtures...] [LOCK]): the test fixture:NAME running wine-fixture.
function(quorix_wine_fixture name)
  cmake_parse_arguments(ARG "LOCK" "SETUP" "COMMAND;CLEANUP;REQUIRES" ${ARGN})
  set(test fixture:${name})
  add_test(NAME ${test} COMMAND bash ${wine_fixture_script} ${ARG_COMMAND})
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${wine_environment}"
    LABELS "wine;wine-fixture" TIMEOUT 300)
  if(ARG_SETUP)
    set_property(TEST ${test} PROPERTY FIXTURES_SETUP ${ARG_SETUP})
  endif()
  if(ARG_CLEANUP)
    set_property(TEST ${test} PROPERTY FIXTURES_CLEANUP ${ARG_CLEANUP})
  endif()
  if(ARG_REQUIRES)
    set_property(TEST ${test} PROPERTY FIXTURES_REQUIRED ${ARG_REQUIRES})
  endif()
  if(ARG_LOCK)
    set_property(TEST ${test} PROPERTY RESOURCE_LOCK wine_prefix)
  endif()
endfunction()

# quorix_wine_run(TARGET PHASE VARIANT VARIANT_ENV): one run of TARGET (variant empty: none).
function(quorix_wine_run target phase variant variant_env)
  set(run ${target}.${phase})
  if(variant)
    string(APPEND run .${variant})
  endif()
  set(env ${wine_environment} QUORIX_WINE_RUN=${run} QUORIX_WINE_PHASE=${phase}
    QUORIX_WINE_TIMEOUT=${QUORIX_WINE_TIMEOUT})
  if(variant)
    list(APPEND env QUORIX_WINE_VARIANT=${variant})
  endif()
  set(fixtures wine.${phase})

  get_target_property(prepare ${target} QUORIX_WINE_PREPARE)
  if(prepare)
    quorix_wine_fixture(${run}.prepare COMMAND prepare ${run} ${prepare} SETUP ${run}.prepared)
    list(APPEND env QUORIX_WINE_PREPARED=1)
    list(APPEND fixtures ${run}.prepared)
  endif()
  get_target_property(before ${target} QUORIX_WINE_BEFORE)
  if(before)
    list(JOIN before " " before)
    list(APPEND env "QUORIX_WINE_BEFORE=${before}")
  endif()

  get_target_property(items ${target} QUORIX_WINE_ENV)
  if(NOT items)
    set(items "")
  endif()
  list(APPEND items ${variant_env})
  foreach(item IN LISTS items)
    string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$" matched "${item}")
    if(NOT matched)
      message(SEND_ERROR "${target}: '${item}' in its Wine environment is not NAME=value")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(value "${CMAKE_MATCH_2}")
    if(name STREQUAL "DISPLAY" AND value STREQUAL "xvfb")
      list(APPEND fixtures wine.xvfb)
    elseif(name STREQUAL "PULSE_SERVER" AND value STREQUAL "null")
      list(APPEND fixtures wine.pulse)
    elseif(value MATCHES "^quorix-service( |$)")
      string(REGEX REPLACE "^quorix-service *" "" flags "${value}")
      separate_arguments(flags UNIX_COMMAND "${flags}")
      set(requires "")
      if(prepare)
        set(requires REQUIRES ${run}.prepared)
      endif()
      quorix_wine_fixture(${run}.${name}.start COMMAND service start ${run} ${name} ${flags}
        SETUP ${run}.${name} ${requires})
      quorix_wine_fixture(${run}.${name}.stop COMMAND service stop ${run} ${name}
        CLEANUP ${run}.${name})
      list(APPEND fixtures ${run}.${name})
    endif()
    list(APPEND env "${item}")
  endforeach()

  add_test(NAME ${run} COMMAND ${target} WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>)
  # The emulator's own limit fires first and says so; this one also covers its settling.
  math(EXPR limit "${QUORIX_WINE_TIMEOUT} + 420")
  set_tests_properties(${run} PROPERTIES ENVIRONMENT "${env}" FIXTURES_REQUIRED "${fixtures}"
    RESOURCE_LOCK wine_prefix LABELS "wine;wine-run;${phase}" TIMEOUT ${limit})
  set_property(GLOBAL APPEND PROPERTY QUORIX_WINE_RUNS_${phase} ${run})
endfunction()

get_property(wine_programs GLOBAL PROPERTY QUORIX_WINDOWS_TESTS)
foreach(target IN LISTS wine_programs)
  get_target_property(phases ${target} QUORIX_WINE_PHASE)
  if(NOT phases)
    set(phases default)
  endif()
  get_target_property(variants ${target} QUORIX_WINE_VARIANTS)
  foreach(phase IN LISTS phases)
    # A phase name nobody runs is a typo that would silently leave the program out.
    if(NOT phase IN_LIST QUORIX_WINE_PHASES)
      message(SEND_ERROR "${target}: no Wine phase '${phase}' (phases: ${QUORIX_WINE_PHASES})")
      continue()
    endif()
    if(NOT variants)
      quorix_wine_run(${target} ${phase} "" "")
      continue()
    endif()
    foreach(variant IN LISTS variants)
      string(REGEX MATCH "^([A-Za-z0-9_]+)(:(.*))?$" matched "${variant}")
      if(NOT matched)
        message(SEND_ERROR "${target}: Wine variant '${variant}' is not name:NAME=value,...")
        continue()
      endif()
      string(REPLACE "," ";" variant_env "${CMAKE_MATCH_3}")
      quorix_wine_run(${target} ${phase} ${CMAKE_MATCH_1} "${variant_env}")
    endforeach()
  endforeach()
endforeach()
# The embedding examples load the DLL through its import library: the one run that proves the
# shipped DLL itself loads and works under Windows (the test programs link the internals).
foreach(target quorix_example_c quorix_example_cpp)
  if(TARGET ${target})
    quorix_wine_run(${target} default "" "")
  endif()
endforeach()

# The prefix and its phases, one after the other; the shared servers; the end of the prefix's
# processes once every run is over.
quorix_wine_fixture(prefix.default COMMAND prefix default SETUP wine.default LOCK)
quorix_wine_fixture(prefix.machineid COMMAND prefix machineid SETUP wine.machineid
  REQUIRES wine.default LOCK)
quorix_wine_fixture(prefix.win10 COMMAND prefix win10 SETUP wine.win10 REQUIRES wine.machineid LOCK)
get_property(default_runs GLOBAL PROPERTY QUORIX_WINE_RUNS_default)
get_property(machineid_runs GLOBAL PROPERTY QUORIX_WINE_RUNS_machineid)
set_property(TEST fixture:prefix.machineid PROPERTY DEPENDS ${default_runs})
set_property(TEST fixture:prefix.win10 PROPERTY DEPENDS ${machineid_runs})
quorix_wine_fixture(prefix.end COMMAND prefix end CLEANUP wine.default wine.machineid wine.win10
  LOCK)
quorix_wine_fixture(xvfb.start COMMAND xvfb start SETUP wine.xvfb)
quorix_wine_fixture(xvfb.stop COMMAND xvfb stop CLEANUP wine.xvfb)
quorix_wine_fixture(pulse.start COMMAND pulse start SETUP wine.pulse)
quorix_wine_fixture(pulse.stop COMMAND pulse stop CLEANUP wine.pulse)
