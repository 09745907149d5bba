#pragma once

#include "platform/ui/Window.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace lorvane {

class Resources;
class Runtime;
class Timer;
class WindowSystem;

// The about window: the program's name and version over the about image,
// shown for a few seconds at start (or until clicked) and modally by the
// about command. Its window (kind kAboutWindowKind) is made on first use:
// borderless, never key; views kNameField ("Lorvane"), kVersionField
// ("Version <short version>") and kAboutView (the image "AboutQVT").
//
// A click on the window orders it out and, when the about window is the one
// running modally, ends that run; it never ends another window's run.
//
// Threads: main thread only. Lifetime: borrows the window system and the
// runtime, which outlive it; owns the window and the pending timed close.
class AboutWindowController {
public:
    static constexpr std::string_view kAboutWindowKind = "AboutWindow";
    static constexpr std::string_view kNameField = "name";
    static constexpr std::string_view kVersionField = "version";
    static constexpr std::string_view kAboutView = "AboutView";
    static constexpr std::string_view kAboutImageName = "AboutQVT";
    // The code a click ends the about window's modal run with.
    static constexpr int64_t kModalResponseStop = -1000;

    AboutWindowController(WindowSystem& windowSystem, Runtime& runtime, const Resources& resources);
    ~AboutWindowController();
    AboutWindowController(const AboutWindowController&) = delete;
    AboutWindowController& operator=(const AboutWindowController&) = delete;

    Window& window();
    // The window is on the screen.
    bool isDisplayed() const;

    // Centres the window, levels it (29 while window levels are raised, else
    // 7), brings it front without making it key and closes it after
    // `seconds` (a Default-mode timer: it waits while a modal run goes on).
    void showAboutWindowForSeconds(int64_t seconds);
    // Orders the window out.
    void closeAboutWindow();
    // The window's delegate hears that it closes.
    void windowWillClose();

private:
    void mouseDown();

    WindowSystem& windowSystem_;
    Runtime& runtime_;
    const Resources& resources_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<Timer> closeTimer_;
};

}
