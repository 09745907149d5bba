#include "platform/core/Terminal.h"

#include "platform/core/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace lorvane::terminal {

namespace {

constexpr const char* kTerminal = "/dev/tty";
// A password is a line; anything longer is no answer.
constexpr size_t kMaxLineLength = 4096;

// The descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) { }
    ~Descriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

bool writeAll(int descriptor, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}

std::optional<SecureString> readPassword(std::string_view prompt, Error* error)
{
    const Descriptor terminal(::open(kTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.get() < 0) {
        setError(error, files::makeFileError("There is no terminal to ask on.", errno, kTerminal));
        return std::nullopt;
    }
    termios before {};
    const bool hasSettings = ::tcgetattr(terminal.get(), &before) == 0;
    if (hasSettings) {
        termios silent = before;
        silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
        silent.c_lflag |= ECHONL;
        (void)::tcsetattr(terminal.get(), TCSAFLUSH, &silent);
    }
    (void)writeAll(terminal.get(), prompt);
    SecureString line;
    int failure = 0;
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(terminal.get(), &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = errno;
            break;
        }
        if (got == 0) {
            failure = ECANCELED;
            break;
        }
        if (byte == '\n')
            break;
        if (line.size() >= kMaxLineLength) {
            failure = E2BIG;
            break;
        }
        line.push_back(byte);
        secureZero(&byte, 1);
    }
    if (hasSettings)
        (void)::tcsetattr(terminal.get(), TCSAFLUSH, &before);
    else
        (void)writeAll(terminal.get(), "\n");
    if (failure) {
        setError(error, files::makeFileError("No line was read from the terminal.", failure, kTerminal));
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}
