#pragma once

#include "platform/core/Value.h"

namespace lorvane {

// The wall-clock time of log stamps and console lines. Every time the logging
// core records comes from here, so the clock is chosen in one place.
Date logClockNow();

}
