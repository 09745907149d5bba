#include "platform/system/SignalPipeLinux.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace lorvane::signalpipe {

namespace {

// A record in the pipe: fixed size, below PIPE_BUF, so that each write is
// whole and each read of one record's size gets one record.
struct Record {
    int32_t number;
    int32_t senderPID;
    uint32_t senderUID;
};

// The write end of the pipe, for the signal handler; -1 until it exists.
std::atomic<int> gWriteEnd { -1 };

extern "C" void writeSignalToPipe(int number, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    const int pipe = gWriteEnd.load();
    if (pipe >= 0) {
        const Record record { number, info ? info->si_pid : 0, info ? info->si_uid : 0 };
        // A full pipe drops the signal: hundreds wait to be told already.
        (void)!::write(pipe, &record, sizeof record);
    }
    errno = savedErrno;
}

// The receivers and the reading thread: made on first use and never
// destroyed, so that a signal at the process's end finds them still there.
struct State {
    std::mutex mutex;
    std::map<int, Receiver> receivers;
    int readEnd = -1;
    bool reading = false;

    bool startReading()
    {
        if (reading)
            return true;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        // The signal handler must never block on a full pipe.
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        readEnd = ends[0];
        gWriteEnd.store(ends[1]);
        std::thread([this] { read(); }).detach();
        reading = true;
        return true;
    }

    void read()
    {
        for (;;) {
            Record record {};
            const ssize_t count = ::read(readEnd, &record, sizeof record);
            if (count < 0 && errno == EINTR)
                continue;
            if (count != static_cast<ssize_t>(sizeof record))
                return;
            std::lock_guard lock(mutex);
            auto found = receivers.find(record.number);
            if (found != receivers.end() && found->second)
                found->second({ record.number, record.senderPID, record.senderUID });
        }
    }
};

State& state()
{
    static State* shared = new State;
    return *shared;
}

}

void setReceiver(int number, Receiver receiver)
{
    State& shared = state();
    std::lock_guard lock(shared.mutex);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (receiver && shared.startReading()) {
        shared.receivers[number] = std::move(receiver);
        action.sa_sigaction = writeSignalToPipe;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
    } else {
        shared.receivers.erase(number);
        action.sa_handler = SIG_DFL;
    }
    ::sigaction(number, &action, nullptr);
}

}
