# Test programs of the platform stand-ins and the desktop programs. Each
# links only the static libraries it names (never the proxy library), and
# each gtest case is a ctest test of its own, so a skip shows.
include(GoogleTest)

# qel_add_desktop_tests(NAME SOURCES src... LIBS lib... LABEL label
#                       [TIMEOUT seconds (default 300)] [LOCK] [RESOURCE name])
# LOCK: the program starts processes under watched names or runs the desktop
# programs for real; all such tests share one resource lock so that none of
# them sees, or ends, another's processes. RESOURCE: a lock of the program's
# own (a fixed port), for a program without LOCK.
function(qel_add_desktop_tests name)
  cmake_parse_arguments(ARG "LOCK" "LABEL;TIMEOUT;RESOURCE" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QEL_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS}
    GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(COMMAND qel_test_precompiled_headers)
    qel_test_precompiled_headers(${name})
  endif()
  set(properties LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LOCK)
    list(APPEND properties RESOURCE_LOCK desktop-processes)
  elseif(ARG_RESOURCE)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties})
endfunction()
