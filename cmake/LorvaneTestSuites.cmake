# Read by CTest when it starts (through the TEST_INCLUDE_FILES that lorvane_test
# and lorvane_desktop_test write): registers each test suite of a GoogleTest
# executable as a test of its own, "<name>.<Suite>", which runs the executable
# on that suite alone, behind the COMMAND given (a desktop of its own), with the
# LABELS given, and with LORVANE_TEST_ARTIFACTS=<ARTIFACTS>/<Suite> when
# ARTIFACTS names a folder.
function(lorvane_add_test_suites name executable timeout environment)
  cmake_parse_arguments(ARG "" "ARTIFACTS" "COMMAND;LABELS" ${ARGN})
  execute_process(COMMAND ${executable} --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE problem RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # A test that fails and says why, rather than tests silently missing.
    add_test(${name}_NOT_LISTED ${executable} --gtest_list_tests)
    message(WARNING "${name}: the test suites could not be listed (${result}): ${problem}")
    return()
  endif()
  # The listing names each suite at the start of a line, "Suite." (then, for a typed
  # suite, a comment); its tests follow on indented lines.
  string(REGEX MATCHALL "\n[A-Za-z_][A-Za-z0-9_/]*\\." suites "\n${listing}")
  foreach(suite IN LISTS suites)
    string(STRIP "${suite}" suite)
    string(REGEX REPLACE "\\.$" "" suite "${suite}")
    add_test(${name}.${suite} ${ARG_COMMAND} ${executable} --gtest_color=no --gtest_filter=${suite}.*)
    set(suite_environment "${environment}")
    if(ARG_ARTIFACTS)
      list(APPEND suite_environment "LORVANE_TEST_ARTIFACTS=${ARG_ARTIFACTS}/${suite}")
    endif()
    set_tests_properties(${name}.${suite} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${suite_environment}")
    if(ARG_LABELS)
      set_tests_properties(${name}.${suite} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  endforeach()
endfunction()
