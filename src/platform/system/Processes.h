#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// One process of the machine as the process table shows it.
struct ProcessEntry {
    int32_t pid = 0;
    // The full path of the process's executable; empty when it cannot be read
    // (kernel threads, processes that ended while the table was read, and on
    // Linux the processes of other users unless the program is privileged).
    std::string executablePath;
    // The executable's file name: the last component of executablePath. When
    // the path cannot be read but the process has a command line, the file name
    // of its first word, which the process chose itself (e.g. "/usr/bin/x11vnc
    // -forever" => "x11vnc"); empty for kernel threads and vanished processes.
    std::string name;

    bool operator==(const ProcessEntry&) const = default;
};

// What runs inside a process, as the kernel shows it to a program of the
// same user (the process's memory map and status).
struct ProcessCode {
    // Every file mapped with execute permission into the process (its
    // program, the loader, its libraries and whatever else was loaded into
    // it), each once, in the order of their addresses, as the kernel names
    // them: a file deleted since keeps the kernel's " (deleted)" after its
    // path, and an in-memory file reads "/memfd:<name> (deleted)".
    std::vector<std::string> executableFiles;
    // Whether code of a mapped file was changed inside the process: a page of
    // an executable file mapping became the process's own copy (a debugger's
    // breakpoint, code written through /proc/PID/mem).
    bool fileCodeChanged = false;
    // The process that traces it (a debugger, a system-call tracer); 0: none.
    int32_t tracerProcessID = 0;
    // Whether it sees the files under the same paths as this program (it is
    // in this program's mount namespace): in another, a path of its memory
    // map may name another file than the one this program finds there.
    bool sameFilesAsThisProgram = false;

    bool operator==(const ProcessCode&) const = default;
};

// The signals the program sends to other processes.
enum class ProcessSignal {
    Kill,      // ends the process at once; it cannot be caught
    Terminate, // asks the process to end
};

// The outcome of sending a signal.
struct SignalResult {
    // 0 when the signal was sent; otherwise the system's error number
    // (<cerrno>): ESRCH no such process, EPERM not allowed (also this process
    // itself), EINVAL a pid below 1.
    int errorNumber = 0;

    bool sent() const { return errorNumber == 0; }
    // The system's text for the error number, for log lines.
    std::string errorText() const;
};

// A program to start.
struct SpawnRequest {
    std::string executablePath;
    // The arguments after the program's own name (argv[1...]).
    std::vector<std::string> arguments;
    // The child's working folder; empty keeps the caller's.
    std::string workingDirectory;
};

// A TCP socket of a process, as the system shows it in the network the
// process itself is in. Addresses are numeric texts ("0.0.0.0", "::1").
struct ProcessSocket {
    enum class State {
        Listening, // takes connections
        Connected, // a connection is established
        Other,     // opening, closing or closed
    };
    State state = State::Other;
    std::string localAddress;
    uint16_t localPort = 0;
    std::string remoteAddress;
    uint16_t remotePort = 0;
    // Whether the address lies in the loopback range of this computer
    // (127.0.0.0/8, ::1, and IPv4-mapped 127.0.0.0/8). The wildcard address
    // of a listening socket is not loopback: other computers reach it.
    bool localIsLoopback = false;
    bool remoteIsLoopback = false;

    bool operator==(const ProcessSocket&) const = default;
};

// The processes of the machine and of this program: the process table,
// signals, starting programs and ending this one.
//
// Guarantees of every implementation:
// - signals are never sent to a pid below 1 (0 and -1 would reach whole
//   process groups: EINVAL) nor to this process itself (EPERM);
// - whether a process belongs to the current user is the caller's test
//   (effectiveUserID() against currentUserID()); sendSignal itself only
//   refuses what the system refuses;
// - a started program gets the null device as its standard input, output and
//   error, no other descriptor of this process, default signal handling and
//   an empty signal mask; it is reaped when it ends (no zombie remains), and
//   the program never waits for it.
//
// Threads: every method may be called from any thread.
class Processes {
public:
    static constexpr const char* kErrorDomain = "lorvane.processes";

    virtual ~Processes();

    // Every process of the table, in the table's order (ascending pids on
    // Linux). Processes that end while the table is read are left out or
    // listed with an empty name; never an error. Empty when the table itself
    // cannot be read.
    virtual std::vector<ProcessEntry> runningProcesses() = 0;

    // The full path of the process's executable, empty when it cannot be read
    // (no such process, no permission).
    virtual std::string executablePath(int32_t pid) = 0;

    // The effective user id of the process; nullopt when it cannot be read
    // (the process has ended).
    virtual std::optional<uint32_t> effectiveUserID(int32_t pid) = 0;

    // The pid of the process's parent: the process that started it, or the
    // one that took it over when that ended (on Linux the first process or a
    // subreaper); 0 for the first process and kernel threads; nullopt when it
    // cannot be read (the process has ended).
    virtual std::optional<int32_t> parentProcessID(int32_t pid) = 0;

    virtual int32_t currentProcessID() = 0;
    // The real user id of this program: the candidate.
    virtual uint32_t currentUserID() = 0;

    // The TCP sockets (IPv4 and IPv6) the process holds; nullopt with the
    // error when they cannot be read (the process has ended, another user's
    // process without privileges).
    [[nodiscard]] virtual std::optional<std::vector<ProcessSocket>> tcpSockets(int32_t pid, Error* error) = 0;

    // What runs inside the process; nullopt with the error when it cannot be
    // read (the process has ended, another user's process without
    // privileges, a process that made itself not dumpable).
    [[nodiscard]] virtual std::optional<ProcessCode> processCode(int32_t pid, Error* error) = 0;

    // Sends the signal to the process.
    [[nodiscard]] virtual SignalResult sendSignal(int32_t pid, ProcessSignal signal) = 0;

    // Starts a program (see the class comment) and answers its pid at once;
    // nullopt with the error when it cannot be started (error code: the
    // system's error number, e.g. ENOENT for a missing file).
    [[nodiscard]] virtual std::optional<int32_t> spawn(const SpawnRequest& request, Error* error) = 0;

    // As spawn, but the child runs exactly the bytes of `image`, from a sealed
    // in-memory copy the call makes: nothing can change the program between a
    // check of these bytes and its start. `request.executablePath` then only
    // names the program (its argv[0]); the file there, if any, is not read,
    // and the child's executable path reads "/memfd:<file name>".
    [[nodiscard]] virtual std::optional<int32_t> spawnImage(
        const SpawnRequest& request, const Data& image, Error* error)
        = 0;

    // Ends this process at once with the status: no exit handlers, no
    // destructors of static objects (other threads may still run). The real
    // implementation does not return; the headless machine records the status
    // and returns, so a caller stops its work right after the call.
    virtual void exitProcess(int status) = 0;
};

}
