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

// Whether the server answers the X Resource extension in a version that tells
// a client's process (1.2).
bool resourceExtensionAnswers(xcb_connection_t* connection);

// The process of the client that made each window, as the X server knows it:
// unlike _NET_WM_PID, which a client writes itself, this cannot be made up. 0
// where the server cannot tell (a client over the network, a window gone).
// Every question is asked before the first answer is read: one round trip.
// The connection's server must answer the extension.
std::vector<int32_t> windowClientProcesses(xcb_connection_t* connection, const std::vector<uint32_t>& windows);

}
