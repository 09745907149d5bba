# The browser engines on Qt WebEngine (Chromium): the main page's engine and
# the engine of the other windows' pages, and the desktop machine that wires
# them to the window system. Included by this folder's CMakeLists.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets WebEngineCore WebEngineWidgets WebChannel)

lorvane_library(platform_desktop_web
  SOURCES
    DesktopMachine.cpp
    DesktopMainEngine.cpp
    DesktopPage.cpp
    DesktopPageEngine.cpp
    DesktopPageSession.cpp
    DesktopWebScripts.cpp
    DesktopWebSupport.cpp
  DEPS lorvane_platform_desktop lorvane_platform_web lorvane_platform_headless
  PRIVATE_DEPS Qt6::WebEngineWidgets Qt6::WebChannel
)
set_target_properties(lorvane_platform_desktop_web PROPERTIES AUTOMOC ON)

# Where the installed program finds its helpers, from its own folder.
include(GNUInstallDirs)
file(RELATIVE_PATH LORVANE_ENGINE_HELPER_FOLDER ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/lorvane)
set_property(SOURCE DesktopApplication.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "LORVANE_ENGINE_HELPER_FOLDER=\"${LORVANE_ENGINE_HELPER_FOLDER}\"")

# lorvane_engine_helper(<program>)
# The web engine's helper executable, "lorvane-engine-helper", built beside the
# executable target <program> whenever it is: every helper process of the
# engine starts from it (EngineHelperMain.cpp; the program finds it with
# engineHelperBeside()). It is built without the sanitizers and the fuzzers'
# coverage: its own code is a few calls, and their run-time would otherwise
# run in every process of the engine, whose code is not built for it, under
# the engine sandbox's system-call filter.
function(lorvane_engine_helper program)
  # The toolkit's targets are known in the folder that found them.
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core WebEngineCore)
  set(helper ${program}_engine_helper)
  get_target_property(folder ${program} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    get_target_property(folder ${program} BINARY_DIR)
  endif()
  add_executable(${helper} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EngineHelperMain.cpp)
  target_link_libraries(${helper} PRIVATE lorvane_options Qt6::Core Qt6::WebEngineCore)
  set_target_properties(${helper} PROPERTIES OUTPUT_NAME lorvane-engine-helper RUNTIME_OUTPUT_DIRECTORY ${folder}
    COMPILE_OPTIONS "" LINK_OPTIONS "")
  add_dependencies(${program} ${helper})
endfunction()
