# The browser engines' tests: both engines against a loopback python3 server
# (web_server.py), on a desktop of their own.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Network WebEngineWidgets)

# A plain library, without the sanitizers: it is preloaded.
add_library(lorvane_keep_modules SHARED KeepModules.c)
set_property(TARGET lorvane_keep_modules PROPERTY COMPILE_OPTIONS "")
set_property(TARGET lorvane_keep_modules PROPERTY LINK_OPTIONS "")

lorvane_desktop_test(platform_desktop_web_tests
  SOURCES
    DesktopMainEngineTest.cpp
    DesktopPageEngineTest.cpp
    DesktopWebSupportTest.cpp
    DesktopWebEnvironment.cpp
    DesktopWebTestSupport.cpp
  DEPS lorvane_platform_desktop lorvane_platform_desktop_web Qt6::Widgets Qt6::Network Qt6::WebEngineWidgets
  ENVIRONMENT LD_PRELOAD=$<TARGET_FILE:lorvane_keep_modules>
)
target_include_directories(platform_desktop_web_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_dependencies(platform_desktop_web_tests lorvane_keep_modules)
# The engines' helper processes start from the program's own helper, as in the program.
lorvane_engine_helper(platform_desktop_web_tests)
