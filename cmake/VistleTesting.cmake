# vistle_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>]
#                  [WHOLE_PROCESS] [OWN_NETNS] [RUN_SERIAL] [LABELS <labels...>]
#                  [RESOURCE_LOCK <locks...>])
#
# Builds one GoogleTest executable linked with the shared test main (which
# ignores SIGPIPE, as the command line does before any server runs).
# By default each test case runs in its own process (gtest_discover_tests),
# so process-wide state never leaks from one case into the next.
# WHOLE_PROCESS registers the executable as a single ctest entry instead.
# OWN_NETNS runs every test process in a network namespace of its own (with
# loopback up), for tests that bind fixed ports: test runs on one machine
# never meet there.
# RUN_SERIAL runs each test alone, for tests that keep real-time pace (sound
# played through a device clock) and would starve beside a full machine.
#
# Every test program is part of the target vistle_tests, and of
# vistle_tests_<label> for each of its labels (through their dependencies, so
# are the programs a test runs): the sanitizer stages of CI build only what
# they run, not the benchmarks and tools no test uses.
#
# Sanitized programs run several times slower, and CI runs many at once: the
# TIMEOUT of each test is multiplied by VISTLE_TEST_TIMEOUT_FACTOR (by default
# 3 under ThreadSanitizer, 2 under the other sanitizers, else 1). The tests'
# own waits are generous already; this keeps a loaded machine from turning a
# slow pass into a time-out.
if(NOT DEFINED VISTLE_TEST_TIMEOUT_FACTOR)
  if(VISTLE_SANITIZE MATCHES "thread")
    set(_factor 3)
  elseif(VISTLE_SANITIZE)
    set(_factor 2)
  else()
    set(_factor 1)
  endif()
  set(VISTLE_TEST_TIMEOUT_FACTOR ${_factor} CACHE STRING "Factor on every test's TIMEOUT")
endif()
if(NOT TARGET vistle_tests)
  add_custom_target(vistle_tests)
endif()

function(vistle_add_gtest name)
  cmake_parse_arguments(T "WHOLE_PROCESS;OWN_NETNS;RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${VISTLE_TEST_TIMEOUT_FACTOR}")
  math(EXPR discovery_timeout "30 * ${VISTLE_TEST_TIMEOUT_FACTOR}")
  add_executable(${name} ${T_SOURCES})
  add_dependencies(vistle_tests ${name})
  foreach(label IN LISTS T_LABELS)
    if(NOT TARGET vistle_tests_${label})
      add_custom_target(vistle_tests_${label})
    endif()
    add_dependencies(vistle_tests_${label} ${name})
  endforeach()
  target_link_libraries(${name} PRIVATE ${T_LIBS} vistle_test_main GTest::gtest GTest::gmock Threads::Threads)
  if(T_OWN_NETNS)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/in_own_netns.sh)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_WHOLE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery_timeout} PROPERTIES ${props})
  endif()
endfunction()
