#pragma once

#include <functional>
#include <string>
#include <string_view>

// Messages of the desktop backend: what the desktop cannot give ("unsupported")
// and how it runs (a Wayland session through XWayland). The process entry hands
// them to the program's log; until then they go to standard error.
//
// Threads: main thread only.
namespace lorvane::desktoplog {

void setHandler(std::function<void(const std::string&)> handler);

void log(std::string_view text);

// Logs `text` the first time `facility` is reported in this process; later
// reports of the same facility are silent. Answers whether it logged.
bool logUnsupportedOnce(std::string_view facility, std::string_view text);

void resetForTesting();

}
