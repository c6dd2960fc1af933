# Run by ctest before the tests of a sanitizer tree (see qel_discover_suites
# in QELTests.cmake): lists the cases of a test program and writes one ctest
# test per gtest suite, named <folder>.<Suite>, that runs every case of the
# suite in one process. A suite whose name ends in "Interop" (every suite of
# an *_interop folder) is labelled "interop", any other "unit", as the
# per-case tests of the optimised tree are.

# Appends the test of one suite to the script in the variable named out.
# Its cost is its number of cases, so that a run without earlier timings
# starts the large suites first rather than ending on one of them. Each case
# keeps the ten minutes it had as a test of its own, up to half an hour for
# the suite, so a slow machine does not fail a suite of slow cases.
function(qel_append_suite_test out executable folder all_interop working_dir suite cases)
  if(all_interop OR suite MATCHES "Interop$")
    set(label interop)
  else()
    set(label unit)
  endif()
  math(EXPR timeout "600 * ${cases}")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  set(name "${folder}.${suite}")
  set(script "${${out}}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${executable}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==] "
    "LABELS ${label} TIMEOUT ${timeout} COST ${cases})\n")
  set(${out} "${script}" PARENT_SCOPE)
endfunction()

function(qel_write_suite_tests executable folder all_interop tests_file working_dir)
  execute_process(COMMAND "${executable}" --gtest_list_tests
    WORKING_DIRECTORY "${working_dir}" TIMEOUT 60
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${executable} failed (${result}):\n${output}${errors}")
  endif()
  # Suite lines start at the line's first column ("Suite." or
  # "Suite/0.  # TypeParam = ..."), case lines are indented. Every line is
  # cut to the suite's name or to one mark per case before it becomes a
  # list item, so nothing of a parameter's printed value (brackets,
  # semicolons) reaches the list.
  string(REGEX REPLACE "\n  [^\n]*" "\n+" output "\n${output}")
  string(REGEX REPLACE "\n([A-Za-z0-9_/]+)\\.[^\n]*" "\n\\1" output "${output}")
  string(REGEX REPLACE "[^-A-Za-z0-9_/+\n]" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(script "")
  set(suites 0)
  set(suite "")
  set(cases 0)
  foreach(line IN LISTS lines)
    if(line STREQUAL "+")
      math(EXPR cases "${cases} + 1")
    elseif(line MATCHES "^[A-Za-z0-9_/]+$")
      if(cases GREATER 0)
        qel_append_suite_test(script "${executable}" ${folder} ${all_interop}
          "${working_dir}" ${suite} ${cases})
        math(EXPR suites "${suites} + 1")
      endif()
      set(suite "${line}")
      set(cases 0)
    endif()
  endforeach()
  if(cases GREATER 0)
    qel_append_suite_test(script "${executable}" ${folder} ${all_interop}
      "${working_dir}" ${suite} ${cases})
    math(EXPR suites "${suites} + 1")
  endif()
  if(suites EQUAL 0)
    message(FATAL_ERROR "${executable} lists no test suite:\n${output}")
  endif()
  file(WRITE "${tests_file}" "${script}")
endfunction()
