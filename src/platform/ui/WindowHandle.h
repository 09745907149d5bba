#pragma once

#include <cstdint>

namespace lorvane {

// An opaque reference to a window of the window system (a browser window, the
// preferences window, an alert's own window). Code above the platform layer
// only passes handles on and compares them; the window system that issued a
// handle maps it back to its window. The default handle is "no window".
class WindowHandle {
public:
    constexpr WindowHandle() = default;
    constexpr explicit WindowHandle(uint64_t id)
        : id_(id)
    {
    }

    constexpr uint64_t id() const { return id_; }
    constexpr explicit operator bool() const { return id_ != 0; }
    constexpr bool operator==(const WindowHandle&) const = default;

private:
    uint64_t id_ = 0;
};

}
