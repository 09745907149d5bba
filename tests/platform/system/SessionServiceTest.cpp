// Which processes are services of the desktop session: by name and path,
// with nothing of the candidate's loaded into them and no code of their
// choosing running in them; never by folder alone.

#include "platform/system/SessionService.h"

#include "platform/headless/HeadlessProcesses.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

ProcessCode codeOf(std::vector<std::string> files)
{
    ProcessCode code;
    code.executableFiles = std::move(files);
    code.sameFilesAsThisProgram = true;
    return code;
}

TEST(SessionService, ByNamePathAndWhatRunsInIt)
{
    const std::string bus = "/usr/bin/dbus-daemon";
    const std::vector<std::string> busCode = { bus, "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2",
        "/usr/lib/x86_64-linux-gnu/libdbus-1.so.3" };
    ProcessCode traced = codeOf(busCode);
    traced.tracerProcessID = 900;
    ProcessCode changed = codeOf(busCode);
    changed.fileCodeChanged = true;
    ProcessCode elsewhere = codeOf(busCode);
    elsewhere.sameFilesAsThisProgram = false;
    std::vector<std::string> preloaded = busCode;
    preloaded.push_back("/tmp/libnotes.so");
    std::vector<std::string> inMemory = busCode;
    inMemory.push_back("/memfd:notes (deleted)");
    std::vector<std::string> upgraded = busCode;
    upgraded.push_back("/usr/lib/x86_64-linux-gnu/libexpat.so.1.8.10 (deleted)");
    struct Case {
        const char* name;
        std::string path;
        std::optional<ProcessCode> code;
        bool readable;
        std::string whyNot; // a part of the reason; empty: a service
    } const kCases[] = {
        { "the message bus", bus, codeOf(busCode), true, "" },
        { "a notification daemon in a folder of its package", "/usr/lib/notification-daemon/notification-daemon",
            std::nullopt, true, "" },
        { "a settings daemon among the system's helpers", "/usr/libexec/dconf-service", std::nullopt, true, "" },
        { "one of a family of settings daemons", "/usr/libexec/gsd-xsettings", std::nullopt, true, "" },
        { "the window manager", "/usr/bin/openbox", std::nullopt, true, "" },
        { "a library replaced by the administrator since it was loaded", bus, codeOf(upgraded), true, "" },
        { "a memory checker among the system's helpers", "/usr/libexec/valgrind/memcheck-amd64-linux", std::nullopt,
            true, "is none of the session's services" },
        { "any other helper of the system", "/usr/libexec/gvfsd-http", std::nullopt, true,
            "is none of the session's services" },
        { "an interpreter", "/usr/bin/python3.11", std::nullopt, true, "is none of the session's services" },
        { "an emulator", "/usr/bin/qemu-x86_64", std::nullopt, true, "is none of the session's services" },
        { "a service's name in the administrator's own folder", "/usr/local/bin/dbus-daemon", std::nullopt, true,
            "is none of the session's services" },
        { "a service's name in the candidate's home", "/home/candidate/bin/dbus-daemon", std::nullopt, true,
            "is none of the session's services" },
        { "a name that only begins like a service's", "/usr/bin/dbus-daemon-helper", std::nullopt, true,
            "is none of the session's services" },
        { "a library preloaded from outside", bus, codeOf(preloaded), true, "/tmp/libnotes.so is loaded into it" },
        { "code from an in-memory file", bus, codeOf(inMemory), true, "/memfd:notes (deleted) is loaded into it" },
        { "traced", bus, traced, true, "traced by process 900" },
        { "its code changed", bus, changed, true, "code of its program or its libraries was changed" },
        { "in a mount namespace of its own", bus, elsewhere, true, "mount namespace of its own" },
        { "not readable", bus, std::nullopt, false, "cannot be read" },
    };
    HeadlessProcesses processes;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t pid = processes.addProcess({ .executablePath = c.path, .code = c.code, .codeReadable = c.readable });
        const std::string whyNot = sessionservice::whyNotSessionService(processes, pid);
        if (c.whyNot.empty())
            EXPECT_EQ(whyNot, "");
        else
            EXPECT_NE(whyNot.find(c.whyNot), std::string::npos) << whyNot;
        EXPECT_EQ(sessionservice::isSessionService(processes, pid), c.whyNot.empty());
    }
    EXPECT_FALSE(sessionservice::isSessionService(processes, 0));
    EXPECT_FALSE(sessionservice::isSessionService(processes, 31337)) << "no such process";
}

}
}
