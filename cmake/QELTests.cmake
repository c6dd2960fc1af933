# A test folder links the internal static library of the shared library it
# tests: sdk tests link the crypto layer, journal tests the journal, every
# other folder the proxy library (which brings the crypto layer as a shared
# library, so one copy of it lives in each process).
#
# Every gtest case is its own ctest test, named <folder>.<Suite>.<Case>, so a
# skipped case shows as skipped. Cases that run external programs (gpg,
# gpgsm, openssl, iconv, Python) carry the label "interop": every case of an
# *_interop folder, and the suites whose name ends in "Interop" elsewhere
# (tests/support/external_tool.h holds tests to that). All others are "unit".
include(GoogleTest)

# Discovery runs the test program with --gtest_list_tests. At build time it
# would run without the environment the tests get (the sanitizer options of
# the asan preset); before the tests it runs under ctest with theirs.
set(QEL_TEST_DISCOVERY DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# In a sanitizer tree every process pays the runtime's start and its leak
# check at exit (about 0.4 CPU seconds), more than most cases take.
# There each gtest suite of a folder program is one ctest test that runs its
# cases in one process (cmake/QELSuiteTests.cmake writes them before the
# tests run); a failing case fails its suite, and its output names the case.
# The optimised tree keeps one ctest test per case.
set(QEL_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QELSuiteTests.cmake)
function(qel_discover_suites target folder)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(all_interop 0)
  if(folder MATCHES "_interop$")
    set(all_interop 1)
  endif()
  set(exe "$<TARGET_FILE:${target}>")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"if(EXISTS \"${exe}\")
  if(NOT EXISTS \"${base}_tests.cmake\" OR
     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"${exe}\" OR
     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"${QEL_SUITE_TESTS_SCRIPT}\")
    include(\"${QEL_SUITE_TESTS_SCRIPT}\")
    qel_write_suite_tests(\"${exe}\" ${folder} ${all_interop}
      \"${base}_tests.cmake\" \"${CMAKE_CURRENT_BINARY_DIR}\")
  endif()
  include(\"${base}_tests.cmake\")
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

function(qel_discover_tests target folder)
  if(QEL_SANITIZE)
    qel_discover_suites(${target} ${folder})
    return()
  endif()
  set(properties TIMEOUT 600)
  if(folder MATCHES "_interop$")
    gtest_discover_tests(${target} TEST_PREFIX "${folder}." ${QEL_TEST_DISCOVERY}
      PROPERTIES LABELS interop ${properties})
  else()
    gtest_discover_tests(${target} TEST_PREFIX "${folder}." TEST_FILTER "-*Interop.*"
      ${QEL_TEST_DISCOVERY} PROPERTIES LABELS unit ${properties})
    gtest_discover_tests(${target} TEST_PREFIX "${folder}." TEST_FILTER "*Interop.*"
      ${QEL_TEST_DISCOVERY} PROPERTIES LABELS interop ${properties})
  endif()
endfunction()

# The test code of a g++ tree (not a sanitizer tree, whose runtime comes
# from the compiler) is compiled by clang: the library, the programs and the
# platform code under test stay g++'s, and the test programs link them as
# before. clang takes about a third of g++'s time for a test file.
find_program(QEL_TEST_CLANG clang++)
function(qel_test_compiler target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT QEL_TEST_CLANG
     OR QEL_SANITIZE OR QEL_TSAN)
    return()
  endif()
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  if(NOT launcher)
    set(launcher)
  endif()
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
    "${CMAKE_SOURCE_DIR}/cmake/clang_test_launcher.sh;${QEL_TEST_CLANG};${launcher}")
endfunction()

# Precompiled GoogleTest, GoogleMock and standard headers for a test
# target of several files (building the header costs about as much as two
# files save), and the test code's compiler.
function(qel_test_precompiled_headers target)
  qel_test_compiler(${target})
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count LESS 4)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <cstdint> <cstring> <functional> <map> <memory> <optional>
    <span> <string> <string_view> <thread> <vector>)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
    get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
    if(launcher)
      set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
        "${CMAKE_SOURCE_DIR}/cmake/uncached_pch_launcher.sh;${launcher}")
    endif()
  endif()
endfunction()

function(qel_add_test_folder folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  # Files shared with other programs come from their own libraries.
  list(FILTER sources EXCLUDE REGEX "${QEL_SHARED_TEST_SOURCES_REGEX}")
  if(NOT sources)
    return()
  endif()
  if(folder STREQUAL "sdk" OR folder STREQUAL "sdk_interop")
    set(under_test QELsdk_internal)
    set(shared qel_sdk_test_fixtures)
  elseif(folder STREQUAL "journal")
    set(under_test QELdyndebug_internal)
    set(shared)
  else()
    set(under_test QELproxy_internal)
    set(shared qel_test_harness)
    # The mail tests' runners and fixtures serve the mail peer tests, the
    # mail layer's hand-off tests and the IMAP proxy's decoding tests too.
    if(folder MATCHES "^(mail|imap$)")
      list(APPEND shared qel_mail_test_fixtures)
    endif()
  endif()
  if(NOT TARGET ${under_test})
    return()
  endif()
  add_executable(${folder}_tests ${sources} $<TARGET_OBJECTS:qel_failing_allocator>)
  target_compile_options(${folder}_tests PRIVATE ${QEL_WARNINGS})
  target_include_directories(${folder}_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
  qel_test_precompiled_headers(${folder}_tests)
  # Whole archive, as in the shared library: layers register their service
  # rows and hooks from files that nothing else references.
  target_link_libraries(${folder}_tests PRIVATE ${shared} qel_test_support
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${under_test}>"
    GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${folder}_tests PRIVATE
    QEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  qel_discover_tests(${folder}_tests ${folder})
endfunction()
