#pragma once

// LORVANE_ASSERT guards invariants: a false condition is a programming error,
// never an input error, so it stops the process in every build type.
// Input errors are reported through Error instead.

namespace lorvane::detail {
[[noreturn]] void assertionFailed(const char* expression, const char* file, int line, const char* function);
}

#define LORVANE_ASSERT(expression)                                                           \
    do {                                                                                     \
        if (!(expression)) [[unlikely]]                                                      \
            ::lorvane::detail::assertionFailed(#expression, __FILE__, __LINE__, __func__);  \
    } while (false)
