#include "platform/system/StandardErrorCapture.h"

#include "platform/runtime/Runtime.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define LORVANE_SANITIZER_REPORTS 1
#endif
#endif
#if !defined(LORVANE_SANITIZER_REPORTS) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__))
#define LORVANE_SANITIZER_REPORTS 1
#endif
#if defined(LORVANE_SANITIZER_REPORTS)
#include <sanitizer/common_interface_defs.h>
#endif

namespace lorvane {

namespace {

constexpr const char* kErrorDomain = "StandardErrorCapture";

Error systemError(const char* step, int errorNumber)
{
    return Error::make(kErrorDomain, errorNumber, "Standard error could not be taken over",
        std::string(step) + ": " + std::strerror(errorNumber));
}

void closeDescriptor(int& descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

// Where the sanitizers write their reports.
void setSanitizerReportDescriptor([[maybe_unused]] int descriptor)
{
#if defined(LORVANE_SANITIZER_REPORTS)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(descriptor)));
#endif
}

}

class StandardErrorCapture::Impl {
public:
    explicit Impl(LineHandler handler)
        : handler_(std::move(handler))
    {
    }

    ~Impl()
    {
        if (savedStandardError_ >= 0) {
            // Descriptor 2 is the original again; only programs started
            // meanwhile still hold the pipe.
            (void)::dup2(savedStandardError_, STDERR_FILENO);
            setSanitizerReportDescriptor(STDERR_FILENO);
        }
        if (reader_.joinable()) {
            const uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            reader_.join();
        }
        closeDescriptor(readEnd_);
        closeDescriptor(stop_);
        closeDescriptor(savedStandardError_);
    }

    bool start(Error* error)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            setError(error, systemError("pipe", errno));
            return false;
        }
        readEnd_ = ends[0];
        int writeEnd = ends[1];
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        savedStandardError_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (stop_ < 0 || savedStandardError_ < 0) {
            setError(error, systemError(stop_ < 0 ? "eventfd" : "dup", errno));
            ::close(writeEnd);
            return false;
        }
        try {
            reader_ = std::thread([this] { read(); });
        } catch (const std::system_error& failure) {
            setError(error, systemError("thread", failure.code().value()));
            ::close(writeEnd);
            return false;
        }
        // dup2 leaves descriptor 2 without close-on-exec: programs started
        // from now on write into the pipe.
        if (::dup2(writeEnd, STDERR_FILENO) < 0) {
            setError(error, systemError("dup2", errno));
            ::close(writeEnd);
            closeDescriptor(savedStandardError_);
            return false;
        }
        ::close(writeEnd);
        setSanitizerReportDescriptor(savedStandardError_);
        return true;
    }

private:
    void read()
    {
        char buffer[4096];
        for (;;) {
            pollfd watched[2] = { { readEnd_, POLLIN, 0 }, { stop_, POLLIN, 0 } };
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // What is in the pipe is read before a stop is taken.
            if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t count = ::read(readEnd_, buffer, sizeof buffer);
                if (count > 0) {
                    take(std::string_view(buffer, static_cast<size_t>(count)));
                    continue;
                }
                if (count < 0 && errno == EINTR)
                    continue;
                if (count == 0 && !(watched[1].revents & POLLIN)) {
                    // Every writer is gone (none can come back: descriptor 2
                    // holds a write end while the capture runs); wait for the stop.
                    pollfd stop = { stop_, POLLIN, 0 };
                    while (::poll(&stop, 1, -1) < 0 && errno == EINTR) { }
                }
            }
            if (watched[1].revents & POLLIN)
                break;
        }
        // Whatever was read of an unfinished line still counts, and so do
        // the lines left out last.
        if (!line_.empty() || lineCut_)
            handOn();
        tellLeftOut();
    }

    void tellLeftOut()
    {
        if (leftOut_ == 0)
            return;
        handler_("(" + std::to_string(leftOut_) + " line(s) of standard error left out)");
        leftOut_ = 0;
    }

    void take(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const size_t end = bytes.find('\n');
            std::string_view part = bytes.substr(0, end);
            const size_t room = kMaximumLineLength - line_.size();
            if (part.size() > room) {
                lineCut_ = true;
                part = part.substr(0, room);
            }
            line_.append(part);
            if (end == std::string_view::npos)
                return;
            handOn();
            bytes.remove_prefix(end + 1);
        }
    }

    void handOn()
    {
        const double now = toSeconds(Runtime::shared().monotonicNow());
        if (now - windowStart_ >= 1.0) {
            windowStart_ = now;
            linesInWindow_ = 0;
        }
        if (linesInWindow_ < kMaximumLinesPerSecond) {
            ++linesInWindow_;
            tellLeftOut();
            handler_(line_);
        } else {
            ++leftOut_;
        }
        line_.clear();
        lineCut_ = false;
    }

    static double toSeconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

    LineHandler handler_;
    int readEnd_ = -1;
    int stop_ = -1;
    int savedStandardError_ = -1;
    std::thread reader_;
    // The reader's own: the line being read, whether it was cut, the rate.
    std::string line_;
    bool lineCut_ = false;
    double windowStart_ = -1e9;
    unsigned linesInWindow_ = 0;
    unsigned long long leftOut_ = 0;
};

std::unique_ptr<StandardErrorCapture> StandardErrorCapture::start(LineHandler handler, Error* error)
{
    auto impl = std::make_unique<Impl>(std::move(handler));
    if (!impl->start(error))
        return nullptr;
    return std::unique_ptr<StandardErrorCapture>(new StandardErrorCapture(std::move(impl)));
}

StandardErrorCapture::StandardErrorCapture(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

StandardErrorCapture::~StandardErrorCapture() = default;

}
