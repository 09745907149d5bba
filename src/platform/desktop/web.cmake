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
