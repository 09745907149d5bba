#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"

#include <optional>
#include <string_view>

// The controlling terminal of the process, for the few questions a command
// asks its user there (a password) rather than on standard input.
//
// Threads: any one thread at a time (the terminal's settings are process-wide).
namespace lorvane::terminal {

// Writes `prompt` to the controlling terminal and reads one line from it
// with the echo switched off (put back as it was, also when reading fails),
// then ends the line the user could not see. The line comes without its end.
// Fails with kFileErrorDomain and the errno value when the process has no
// controlling terminal (ENXIO) or reading fails, and with ECANCELED when the
// terminal closes before a line ends.
[[nodiscard]] std::optional<SecureString> readPassword(std::string_view prompt, Error* error);

}
