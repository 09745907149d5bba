#pragma once

#include <string>
#include <vector>

namespace lorvane {

// The names of remote-access and screen-sharing processes (55, in a fixed
// order) that the start of system monitoring and the window watcher look
// for: a process whose name is exactly one of them shares the screen.
//
// Threads: any; built once, never changed.
const std::vector<std::string>& QVTRemoteAccessProcessNames();

}
