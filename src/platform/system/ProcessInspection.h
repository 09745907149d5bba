#pragma once

#include "platform/core/Error.h"

namespace lorvane {

// Keeps the other programs of the same user out of this process: while it is
// in force no process of the user attaches to it as a debugger
// (ptrace), reads or writes its memory (/proc/PID/mem) or reads its
// environment and open files (/proc/PID/environ, /proc/PID/fd), and no core
// dump is written. This is the kernel's "not dumpable" mark of the process.
//
// What it leaves: root (and any holder of CAP_SYS_PTRACE), a debugger that
// started the program or attached before the mark was set, and code the
// starter had loaded into the process (LD_PRELOAD). Programs the process
// starts lose the mark when they run their own executable (exec): the web
// engine's helper processes start from the program's own helper, which sets
// the mark itself (platform/desktop/EngineHelperMain.cpp).
//
// Threads: any thread.
class ProcessInspection {
public:
    static constexpr const char* kErrorDomain = "lorvane.processInspection";

    // Sets the mark for the rest of the process's life.
    [[nodiscard]] static bool forbidBySameUser(Error* error);
    // Whether the mark is set.
    static bool forbiddenBySameUser();
};

}
