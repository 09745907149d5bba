# The browser engines' tests: both engines against a loopback python3 server,
# on a display of their own (Xvfb with openbox). The program makes its own
# application object, so it has its own main.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Network)
add_executable(platform_desktop_web_tests
  DesktopMainEngineTest.cpp
  DesktopPageEngineTest.cpp
  DesktopWebTestMain.cpp
  DesktopWebTestSupport.cpp)
target_link_libraries(platform_desktop_web_tests PRIVATE
  lorvane_options lorvane_platform_desktop_web Qt6::Widgets Qt6::Network GTest::gtest GTest::gmock)
target_compile_definitions(platform_desktop_web_tests PRIVATE LORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_test(NAME platform_desktop_web_tests
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run-on-display $<TARGET_FILE:platform_desktop_web_tests> --gtest_color=no)
set_tests_properties(platform_desktop_web_tests PROPERTIES TIMEOUT 300 ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=0:new_delete_type_mismatch=0;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan-suppressions.txt;QT_QUICK_BACKEND=software;LORVANE_ARTEFACTS_DIR=${CMAKE_CURRENT_BINARY_DIR}/artefacts")
