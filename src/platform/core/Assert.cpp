#include "platform/core/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace lorvane::detail {

void assertionFailed(const char* expression, const char* file, int line, const char* function)
{
    std::fprintf(stderr, "Assertion failed: %s (%s:%d, %s)\n", expression, file, line, function);
    std::fflush(stderr);
    std::abort();
}

}
