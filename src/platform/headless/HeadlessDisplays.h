#pragma once

#include "platform/headless/MainThreadPoster.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Displays.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The displays of the headless machine, which a test connects, mirrors and
// disconnects.
//
// Arrangement: the main display (the one with the menu bar) sits at the
// origin, the others follow to its right in the order they were connected;
// a display that mirrors another shows the other's picture at the same
// place and has no screen of its own. Every change (the machine's or a
// completed configuration) tells screenParametersChanged on a later turn of
// the main loop.
//
// Threads: main thread only. Lifetime: borrows the runtime.
class HeadlessDisplays final : public Displays {
public:
    struct DisplaySpec {
        Size size { 1440, 900 };
        bool builtin = false;
        uint32_t vendorNumber = 0;
        std::optional<std::string> productName;
    };
    enum class ConfigurationStep { Begin, ConfigureMirror, Complete };
    // One change that a completed configuration applied.
    struct MirrorChange {
        DisplayId display;
        std::optional<DisplayId> master;

        bool operator==(const MirrorChange&) const = default;
    };

    explicit HeadlessDisplays(Runtime& runtime);

    // The machine's side -----------------------------------------------------------
    DisplayId connectDisplay(DisplaySpec spec);
    void disconnectDisplay(DisplayId display);
    // Software mirroring: `display` shows `master`'s picture (nullopt: its own).
    void mirrorDisplay(DisplayId display, std::optional<DisplayId> master);
    void setHardwareMirrored(DisplayId display, bool mirrored);
    void setCaptured(DisplayId display, bool captured);
    // Gives the display the menu bar (it moves to the origin).
    void setMainDisplay(DisplayId display);
    void setMenuBarHeight(double height);
    // Tells whether the menu bar shows now (the application decides).
    void setMenuBarVisibility(std::function<bool()> isVisible) { menuBarVisible_ = std::move(isVisible); }
    // The next listing, or the next configuration step of that kind, fails.
    void failNextListing() { failNextListing_ = true; }
    void failNextConfigurationStep(ConfigurationStep step) { failingStep_ = step; }
    // What displayServer() answers; a server that shows its own screen
    // until a test says otherwise.
    void setDisplayServer(DisplayServerCheck check) { displayServer_ = std::move(check); }
    // What completed configurations changed, in order.
    const std::vector<MirrorChange>& appliedMirrorChanges() const { return applied_; }

    // Displays -----------------------------------------------------------------------
    std::vector<Screen> screens() const override;
    std::optional<std::vector<DisplayInfo>> onlineDisplays(Error* error) const override;
    [[nodiscard]] std::unique_ptr<DisplayConfiguration> beginConfiguration(Error* error) override;
    double menuBarHeight() const override { return menuBarHeight_; }
    DisplayServerCheck displayServer() const override { return displayServer_; }

private:
    class Configuration;
    DisplayServerCheck displayServer_ { DisplayServerCheck::Verdict::Direct, "the simulated machine's own display" };
    struct Display {
        DisplayId id;
        DisplaySpec spec;
        std::optional<DisplayId> mirrorOf;
        bool hardwareMirrored = false;
        bool captured = false;
    };

    // Whether `display` may mirror `master` (nullopt: always): one master
    // per mirror set, no chains.
    bool canMirror(DisplayId display, std::optional<DisplayId> master) const;
    Display* find(DisplayId id);
    const Display* find(DisplayId id) const;
    // The bounds of every display, by the arrangement above.
    Rect bounds(const Display& display) const;
    bool takeFailure(ConfigurationStep step);
    void changed();

    MainThreadPoster poster_;
    std::vector<Display> displays_; // the main display first
    DisplayId nextId_ = 1;
    double menuBarHeight_ = 24;
    std::function<bool()> menuBarVisible_;
    mutable bool failNextListing_ = false;
    std::optional<ConfigurationStep> failingStep_;
    std::vector<MirrorChange> applied_;
};

}
