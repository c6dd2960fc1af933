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

function(qel_discover_tests target folder)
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

function(qel_add_test_folder folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(folder STREQUAL "sdk" OR folder STREQUAL "sdk_interop")
    set(under_test QELsdk_internal)
  elseif(folder STREQUAL "journal")
    set(under_test QELdyndebug_internal)
  else()
    set(under_test QELproxy_internal)
  endif()
  if(NOT TARGET ${under_test})
    return()
  endif()
  set(harness)
  file(GLOB_RECURSE harness CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/harness/*.cpp)
  if(NOT under_test STREQUAL "QELproxy_internal")
    set(harness)
  endif()
  # Finding and running external programs: shared by every test program.
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  # The interop suite shares the sdk tests' event recorder and fixtures.
  if(folder STREQUAL "sdk_interop")
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/sdk/event_recorder.cpp)
    foreach(shared helpers openpgp_fixtures smime_fixtures smime_job)
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/sdk/${shared}.cpp)
    endforeach()
  endif()
  # The mail peer tests run the pipeline (also as a host, through a
  # MsgWorkOnly context) and read its output with the mail tests' helpers.
  if(folder STREQUAL "mail_interop")
    foreach(shared process_runner msg_work_only_runner key_fixtures encrypt/encrypt_fixture
        encrypt/partitioned_shapes tnef/tnef_writer)
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/mail/${shared}.cpp)
    endforeach()
  endif()
  # The mail layer's hand-off is tested through the pipeline's step seam.
  if(folder STREQUAL "mailproxy")
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/mail/process_step_seams.cpp)
  endif()
  add_executable(${folder}_tests ${sources} ${harness} ${support})
  target_compile_options(${folder}_tests PRIVATE ${QEL_WARNINGS})
  target_include_directories(${folder}_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
  # Whole archive, as in the shared library: layers register their service
  # rows and hooks from files that nothing else references.
  target_link_libraries(${folder}_tests PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${under_test}>"
    GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${folder}_tests PRIVATE
    QEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  qel_discover_tests(${folder}_tests ${folder})
endfunction()
