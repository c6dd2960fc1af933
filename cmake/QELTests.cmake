# A test folder links the internal static library of the shared library it
# tests: sdk tests link the crypto layer, journal tests the journal, every
# other folder the proxy library (which brings the crypto layer as a shared
# library, so one copy of it lives in each process).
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
  # The interop suite shares the sdk tests' event recorder and fixtures.
  if(folder STREQUAL "sdk_interop")
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/sdk/event_recorder.cpp)
    foreach(shared helpers openpgp_fixtures smime_fixtures smime_job)
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/sdk/${shared}.cpp)
    endforeach()
  endif()
  add_executable(${folder}_tests ${sources} ${harness})
  target_compile_options(${folder}_tests PRIVATE ${QEL_WARNINGS})
  target_include_directories(${folder}_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
  # Whole archive, as in the shared library: layers register their service
  # rows and hooks from files that nothing else references.
  target_link_libraries(${folder}_tests PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${under_test}>"
    GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${folder}_tests PRIVATE
    QEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  # Tests that run gpg, gpgsm, openssl or python3 on their own key homes form
  # their own label, so the unit suite runs without those tools: a whole
  # *_interop folder, or the suites whose name holds Interop in a folder with
  # *_interop_test.cpp files.
  set(interop_sources ${sources})
  list(FILTER interop_sources INCLUDE REGEX "_interop_test\\.cpp$")
  if(interop_sources AND NOT folder MATCHES "_interop$")
    add_test(NAME ${folder} COMMAND ${folder}_tests --gtest_brief=1 --gtest_filter=-*Interop*.*)
    add_test(NAME ${folder}_interop COMMAND ${folder}_tests --gtest_brief=1 --gtest_filter=*Interop*.*)
    set_tests_properties(${folder}_interop PROPERTIES LABELS interop TIMEOUT 900)
  else()
    add_test(NAME ${folder} COMMAND ${folder}_tests --gtest_brief=1)
  endif()
  set(label unit)
  if(folder MATCHES "_interop$")
    set(label interop)
  endif()
  set_tests_properties(${folder} PROPERTIES LABELS ${label} TIMEOUT 900)
endfunction()
