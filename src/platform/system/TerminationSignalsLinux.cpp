#include "platform/system/TerminationSignalsLinux.h"

#include "platform/runtime/Runtime.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace lorvane {

namespace {

constexpr std::array<std::pair<int, TerminationSignal>, 4> kSignals = { {
    { SIGINT, TerminationSignal::Interrupt },
    { SIGQUIT, TerminationSignal::Quit },
    { SIGTERM, TerminationSignal::Terminate },
    { SIGHUP, TerminationSignal::Hangup },
} };
// Written to the pipe to end the reading thread.
constexpr unsigned char kStop = 0;

// The write end of the pipe of the service that holds the signals; -1 while none does.
std::atomic<int> gSignalPipe { -1 };

extern "C" void writeSignalToPipe(int number)
{
    const int savedErrno = errno;
    const int pipe = gSignalPipe.load();
    if (pipe >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe drops the signal: hundreds are waiting to be told already.
        (void)!::write(pipe, &byte, 1);
    }
    errno = savedErrno;
}

}

std::string_view terminationSignalName(TerminationSignal signal)
{
    switch (signal) {
    case TerminationSignal::Interrupt:
        return "SIGINT";
    case TerminationSignal::Quit:
        return "SIGQUIT";
    case TerminationSignal::Terminate:
        return "SIGTERM";
    case TerminationSignal::Hangup:
        return "SIGHUP";
    }
    return "SIGTERM";
}

class LinuxTerminationSignals::Impl : public std::enable_shared_from_this<Impl> {
public:
    ~Impl() { stop(); }

    void setHandler(Handler newHandler)
    {
        std::lock_guard lock(mutex);
        handler = std::move(newHandler);
        if (handler && !installed && (reader.joinable() || startReading())) {
            struct sigaction action {};
            action.sa_handler = writeSignalToPipe;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            for (const auto& [number, signal] : kSignals)
                ::sigaction(number, &action, nullptr);
            installed = true;
        } else if (!handler && installed) {
            restoreDefaults();
            installed = false;
        }
    }

    bool startReading()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        // The signal handler must never block on a full pipe.
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        readEnd = ends[0];
        writeEnd = ends[1];
        gSignalPipe.store(writeEnd);
        reader = std::thread([self = weak_from_this(), readEnd = readEnd] { read(self, readEnd); });
        return true;
    }

    static void restoreDefaults()
    {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const auto& [number, signal] : kSignals)
            ::sigaction(number, &action, nullptr);
    }

    void stop()
    {
        if (!reader.joinable())
            return;
        restoreDefaults();
        gSignalPipe.store(-1);
        (void)!::write(writeEnd, &kStop, 1);
        reader.join();
        ::close(readEnd);
        ::close(writeEnd);
    }

    static void read(std::weak_ptr<Impl> self, int readEnd)
    {
        for (;;) {
            unsigned char byte = 0;
            const ssize_t count = ::read(readEnd, &byte, 1);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0 || byte == kStop)
                return;
            for (const auto& [number, signal] : kSignals) {
                if (number != byte)
                    continue;
                Runtime::shared().mainQueue().async([self, signal = signal] {
                    std::shared_ptr<Impl> impl = self.lock();
                    if (!impl)
                        return;
                    Handler told;
                    {
                        std::lock_guard lock(impl->mutex);
                        told = impl->handler;
                    }
                    if (told)
                        told(signal);
                });
            }
        }
    }

    std::mutex mutex;
    Handler handler;
    bool installed = false;
    std::thread reader;
    int readEnd = -1;
    int writeEnd = -1;
};

LinuxTerminationSignals::LinuxTerminationSignals()
    : impl_(std::make_shared<Impl>())
{
}

LinuxTerminationSignals::~LinuxTerminationSignals() = default;

void LinuxTerminationSignals::setHandler(Handler handler) { impl_->setHandler(std::move(handler)); }

}
