#pragma once

#include <cstdint>

namespace lorvane {

// How a modal run, a sheet or a dialog ended: a code its window chose (an
// alert's button, a dialog's OK or Cancel), or one of the window system's.
using ModalResponse = int64_t;

// The window system gave up on the window (and the headless machine when
// nobody answered it).
inline constexpr ModalResponse kModalResponseAbort = -1001;

}
