#pragma once

// Helpers shared by the logging core's own files; not for callers.

#include <cstdarg>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace lorvane::logging_internal {

// Holds a T that is never destroyed: the logging state must outlive every other
// static, since threads may still log while the process exits.
template <typename T>
class Immortal {
public:
    template <typename... Args>
    explicit Immortal(Args&&... args) { ::new (storage_) T(std::forward<Args>(args)...); }
    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

// printf-style formatting into a string; an encoding error gives "".
std::string formatText(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Writes "<who>: <operation> failed: <reason>" to the console, for the first ten
// failures of the process, then one last line saying that no more are reported.
void reportLoggerFailure(const std::string& who, const char* operation, const char* reason);

// Starts counting failures afresh (for DDLog::resetForTesting).
void resetLoggerFailureCount();

// Runs `work`, a call into a logger or formatter, so that nothing it throws
// escapes onto a queue thread (which would end the process) or past a waiting
// caller (which would then wait forever).
template <typename Work>
void runReportingFailures(const std::string& who, const char* operation, Work&& work)
{
    try {
        work();
    } catch (const std::exception& exception) {
        reportLoggerFailure(who, operation, exception.what());
    } catch (...) {
        reportLoggerFailure(who, operation, "unknown exception");
    }
}

}
