#include "logging/core/LogClock.h"

#include <chrono>

namespace lorvane {

Date logClockNow()
{
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date { std::chrono::duration<double>(sinceEpoch).count() };
}

}
