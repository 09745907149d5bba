# Build helpers shared by every folder: one static library per folder of src/,
# one GoogleTest executable per folder of tests/, libFuzzer targets and benchmarks.

# ccache, where the machine has it, makes rebuilds of several checkouts cheap.
find_program(LORVANE_CCACHE ccache)
if(LORVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${LORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${LORVANE_CCACHE})
endif()

add_library(lorvane_options INTERFACE)
target_include_directories(lorvane_options INTERFACE
  ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_BINARY_DIR}/generated)
target_compile_options(lorvane_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Werror=unused-result -Werror=return-type)
# GCC 12 reports false "may be used uninitialized" warnings inside std::variant
# moves (Value); clang checks the same code without them.
target_compile_options(lorvane_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
if(LORVANE_WERROR)
  target_compile_options(lorvane_options INTERFACE -Werror)
endif()

if(LORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LORVANE_FUZZ needs clang")
  endif()
  # Coverage instrumentation everywhere, so the fuzzers see inside the libraries.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# lorvane_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Defines the static library lorvane_<name>.
function(lorvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(lorvane_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(lorvane_${name} PUBLIC lorvane_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

find_package(GTest REQUIRED)
# lorvane_test_executable(<name> <sources> <deps>)
# A GoogleTest executable that knows where the sources and the fixtures are.
function(lorvane_test_executable name sources deps)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE lorvane_options ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    LORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LORVANE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
endfunction()

# lorvane_test(<name> SOURCES ... DEPS ... [ENVIRONMENT ...] [TIMEOUT seconds])
# One GoogleTest executable. CTest runs each of its test suites as a test of its
# own, "<name>.<Suite>", each with the time-out (default 300 s): a suite is a few
# seconds of work, so no executable's length comes near a time-out, and the suites
# of every executable run side by side. The suites are read from the executable
# (cmake/LorvaneTestSuites.cmake) each time CTest starts, so a suite added to the
# sources needs nothing here.
function(lorvane_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  lorvane_test_executable(${name} "${ARG_SOURCES}" "${ARG_DEPS}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}-suites.cmake)
  file(GENERATE OUTPUT ${suites} CONTENT
    "include([==[${PROJECT_SOURCE_DIR}/cmake/LorvaneTestSuites.cmake]==])
lorvane_add_test_suites([==[${name}]==] [==[$<TARGET_FILE:${name}>]==] ${ARG_TIMEOUT} [==[${ARG_ENVIRONMENT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites})
endfunction()

# lorvane_fuzzer(<name> SOURCE <file> DEPS ...)
# A libFuzzer target, run briefly by CTest over its seed corpus in tests/fuzz/corpus/<name>.
# The fixed seed makes a CI run explore a prefix of one sequence: a slower machine
# never meets an input a faster one did not.
set(LORVANE_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzzer runs under CTest")
function(lorvane_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  if(NOT LORVANE_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCE})
  target_link_libraries(fuzz_${name} PRIVATE lorvane_options ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set(seeds ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set(work ${PROJECT_BINARY_DIR}/fuzz-corpus/${name})
  add_test(NAME fuzz_${name}
    COMMAND bash -c "rm -rf '${work}' && mkdir -p '${work}' && exec \"$0\" -seed=1 -max_total_time=${LORVANE_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 '${work}' \"$@\""
      $<TARGET_FILE:fuzz_${name}> ${seeds})
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# lorvane_bench(<name> SOURCES ... DEPS ...)
# A Google Benchmark program; not run by CTest.
function(lorvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE lorvane_options ${ARG_DEPS} benchmark::benchmark)
endfunction()

# lorvane_desktop_test(<name> SOURCES ... DEPS ... [MONITORS n] [SIZE WxH] [WRAPPER script] [TIMEOUT seconds] [ENVIRONMENT ...])
# A GoogleTest executable of the desktop backend. As lorvane_test does, CTest runs
# each of its test suites as a test of its own, "<name>.<Suite>", each on a desktop
# of its own: Xvfb on a free display with openbox (tests/platform/desktop/with-desktop),
# the one screen (of the given size, else with-desktop's) split into `n` monitors,
# inside `script -- ` when given, as an ordinary user (with-desktop, started by
# root, runs it as the account lorvane-candidate; OrdinaryUser.cpp fails a run
# as root). Screenshots go to LORVANE_TEST_ARTIFACTS
# (build/test/test-artifacts/<name>/<Suite>). Qt WebEngine needs gentler sanitizer
# options than the rest of the suite: they are set for these tests alone.
set(LORVANE_TEST_ARTIFACTS_DIR ${PROJECT_BINARY_DIR}/test-artifacts)
function(lorvane_desktop_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;MONITORS;SIZE;WRAPPER" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  set(desktop ${PROJECT_SOURCE_DIR}/tests/platform/desktop)
  lorvane_test_executable(${name} "${ARG_SOURCES};${desktop}/OrdinaryUser.cpp" "${ARG_DEPS}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_MONITORS)
    set(ARG_MONITORS 1)
  endif()
  set(command bash ${desktop}/with-desktop --monitors ${ARG_MONITORS})
  if(ARG_SIZE)
    list(APPEND command --size ${ARG_SIZE})
  endif()
  list(APPEND command --)
  if(ARG_WRAPPER)
    list(APPEND command bash ${ARG_WRAPPER} --)
  endif()
  list(JOIN command "]==] [==[" command)
  set(environment "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=0:new_delete_type_mismatch=0;LSAN_OPTIONS=suppressions=${desktop}/lsan-suppressions.txt;QT_QUICK_BACKEND=software;${ARG_ENVIRONMENT}")
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}-suites.cmake)
  file(GENERATE OUTPUT ${suites} CONTENT
    "include([==[${PROJECT_SOURCE_DIR}/cmake/LorvaneTestSuites.cmake]==])
lorvane_add_test_suites([==[${name}]==] [==[$<TARGET_FILE:${name}>]==] ${ARG_TIMEOUT} [==[${environment}]==]
  ARTIFACTS [==[${LORVANE_TEST_ARTIFACTS_DIR}/${name}]==] LABELS desktop COMMAND [==[${command}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites})
endfunction()

# lorvane_python_desktop_test(<name> SCRIPT <file> ARTIFACTS <folder> [SIZE WxH] [TIMEOUT seconds] [LABELS ...] [ENVIRONMENT ...])
# A Python unittest file run on a desktop of its own (with-desktop, as an ordinary
# user). Each of its test methods ("def test_..." in a class of the file) is a CTest
# test of its own, "<name>.<method>", on a desktop of its own, with its screenshots in
# <folder>/<method>; a file of one method is the test "<name>", with its screenshots
# in <folder>. The methods are read from the file when CMake runs, which it does
# again when the file changes.
function(lorvane_python_desktop_test name)
  cmake_parse_arguments(ARG "" "SCRIPT;ARTIFACTS;SIZE;TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 400)
  endif()
  set(size)
  if(ARG_SIZE)
    set(size --size ${ARG_SIZE})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_SCRIPT})
  file(STRINGS ${ARG_SCRIPT} definitions REGEX "^    def test_[A-Za-z0-9_]+\\(")
  list(LENGTH definitions count)
  foreach(definition IN LISTS definitions)
    string(REGEX REPLACE "^    def (test_[A-Za-z0-9_]+)\\(.*" "\\1" method "${definition}")
    if(count EQUAL 1)
      set(test ${name})
      set(only)
      set(artefacts ${ARG_ARTIFACTS})
    else()
      set(test ${name}.${method})
      set(only -k "*.${method}")
      set(artefacts ${ARG_ARTIFACTS}/${method})
    endif()
    add_test(NAME ${test}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/platform/desktop/with-desktop ${size} -- /usr/bin/python3 ${ARG_SCRIPT}
        ${only})
    set_tests_properties(${test} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" ENVIRONMENT
      "LORVANE_TEST_ARTIFACTS=${artefacts};${ARG_ENVIRONMENT}")
  endforeach()
endfunction()
