#pragma once

#include <cstdint>

namespace lorvane {

// An opaque reference to a window of the window system (a browser window, the
// preferences window, an alert's own window): its Window::handle().
// WindowSystem::window() maps it back to the window while the window exists;
// code that only passes windows on and compares them keeps handles. The
// default handle is "no window"; a handle is never reused for another window.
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
