#pragma once

#include <functional>
#include <string>
#include <string_view>

// Messages of the desktop backend: what the desktop cannot give ("unsupported")
// and how it runs (a Wayland session through XWayland). The process entry hands
// them to the program's log; until then they go to standard error.
//
// Threads: main thread only, but for the toolkit's messages (below).
namespace lorvane::desktoplog {

void setHandler(std::function<void(const std::string&)> handler);

void log(std::string_view text);

// Logs `text` the first time `facility` is reported in this process; later
// reports of the same facility are silent. Answers whether it logged.
bool logUnsupportedOnce(std::string_view facility, std::string_view text);

// The toolkit's own messages (Qt's and the web engine's, as "category:
// text"), with their level.
enum class ToolkitLevel { Debug, Info, Warning, Critical, Fatal };
using ToolkitHandler = std::function<void(ToolkitLevel, const std::string&)>;

// From now on the toolkit's messages go to `handler`, on whatever thread the
// toolkit says them (after a fatal one the toolkit aborts the process); with
// null, the toolkit writes them to standard error itself, as before. Any
// thread may call it; call it before the toolkit starts to hear everything.
void setToolkitHandler(ToolkitHandler handler);

void resetForTesting();

}
