#pragma once

#include "platform/core/Error.h"

#include <cstdint>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace lorvane::x11 {

// The processes of every client of the X server, as the server knows them
// (X Resource extension 1.2, the local client pid of each connection): a
// client cannot make this up, unlike _NET_WM_PID. Clients whose process the
// server cannot tell (over the network) are left out. nullopt with the error
// without a connection or without the extension.
//
// Threads: any thread that may use the connection.
std::optional<std::vector<int32_t>> displayClientProcesses(xcb_connection_t* connection, Error* error);

}
