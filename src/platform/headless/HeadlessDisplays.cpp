#include "platform/headless/HeadlessDisplays.h"

#include "platform/core/Assert.h"

#include <algorithm>
#include <utility>

namespace lorvane {

namespace {

// The display system's error codes.
constexpr const char* kDisplayErrorDomain = "CGError";
constexpr int64_t kDisplayErrorFailure = 1000;
constexpr int64_t kDisplayErrorIllegalArgument = 1001;
constexpr size_t kMaximumDisplays = 16;

}

// A configuration of the headless displays: collects the changes and applies
// them together. Borrows the displays, which must outlive it.
class HeadlessDisplays::Configuration final : public DisplayConfiguration {
public:
    explicit Configuration(HeadlessDisplays& displays)
        : displays_(displays)
    {
    }

    bool configureMirrorOfDisplay(DisplayId display, std::optional<DisplayId> master, Error* error) override
    {
        if (completed_ || displays_.takeFailure(ConfigurationStep::ConfigureMirror)
            || !displays_.canMirror(display, master)) {
            setError(error,
                Error::make(kDisplayErrorDomain, kDisplayErrorIllegalArgument, "The mirroring cannot be changed."));
            return false;
        }
        changes_.push_back({ display, master });
        return true;
    }

    bool complete(Error* error) override
    {
        if (completed_ || displays_.takeFailure(ConfigurationStep::Complete)) {
            setError(error,
                Error::make(kDisplayErrorDomain, kDisplayErrorFailure, "The configuration cannot be completed."));
            return false;
        }
        completed_ = true;
        bool changed = false;
        for (const MirrorChange& change : changes_) {
            Display* display = displays_.find(change.display);
            if (!display || !displays_.canMirror(change.display, change.master))
                continue;
            display->mirrorOf = change.master;
            if (!change.master)
                display->hardwareMirrored = false;
            displays_.applied_.push_back(change);
            changed = true;
        }
        if (changed)
            displays_.changed();
        return true;
    }

private:
    HeadlessDisplays& displays_;
    std::vector<MirrorChange> changes_;
    bool completed_ = false;
};

HeadlessDisplays::HeadlessDisplays(Runtime& runtime)
    : poster_(runtime)
{
}

DisplayId HeadlessDisplays::connectDisplay(DisplaySpec spec)
{
    const DisplayId id = nextId_++;
    displays_.push_back({ id, std::move(spec), std::nullopt, false, false });
    changed();
    return id;
}

void HeadlessDisplays::disconnectDisplay(DisplayId display)
{
    std::erase_if(displays_, [display](const Display& entry) { return entry.id == display; });
    for (Display& entry : displays_) {
        if (entry.mirrorOf == display)
            entry.mirrorOf.reset();
    }
    changed();
}

void HeadlessDisplays::mirrorDisplay(DisplayId display, std::optional<DisplayId> master)
{
    LORVANE_ASSERT(canMirror(display, master));
    find(display)->mirrorOf = master;
    changed();
}

void HeadlessDisplays::setHardwareMirrored(DisplayId display, bool mirrored)
{
    Display* entry = find(display);
    LORVANE_ASSERT(entry);
    entry->hardwareMirrored = mirrored;
    changed();
}

void HeadlessDisplays::setCaptured(DisplayId display, bool captured)
{
    Display* entry = find(display);
    LORVANE_ASSERT(entry);
    entry->captured = captured;
    changed();
}

void HeadlessDisplays::setMainDisplay(DisplayId display)
{
    auto found = std::find_if(
        displays_.begin(), displays_.end(), [display](const Display& entry) { return entry.id == display; });
    LORVANE_ASSERT(found != displays_.end());
    std::rotate(displays_.begin(), found, found + 1);
    changed();
}

void HeadlessDisplays::setMenuBarHeight(double height)
{
    menuBarHeight_ = height;
    changed();
}

std::vector<Screen> HeadlessDisplays::screens() const
{
    std::vector<Screen> screens;
    for (const Display& display : displays_) {
        if (display.mirrorOf)
            continue;
        const Rect frame = bounds(display);
        Rect visible = frame;
        if (screens.empty() && (!menuBarVisible_ || menuBarVisible_()))
            visible.size.height -= menuBarHeight_;
        screens.push_back({ display.id, frame, visible });
    }
    return screens;
}

std::optional<std::vector<DisplayInfo>> HeadlessDisplays::onlineDisplays(Error* error) const
{
    if (failNextListing_) {
        failNextListing_ = false;
        setError(error, Error::make(kDisplayErrorDomain, kDisplayErrorFailure, "The displays cannot be listed."));
        return std::nullopt;
    }
    std::optional<DisplayId> mainDisplay;
    for (const Display& display : displays_) {
        if (!display.mirrorOf) {
            mainDisplay = display.id;
            break;
        }
    }
    std::vector<DisplayInfo> infos;
    for (const Display& display : displays_) {
        if (infos.size() == kMaximumDisplays)
            break;
        const bool mirrored = std::any_of(
            displays_.begin(), displays_.end(), [&](const Display& other) { return other.mirrorOf == display.id; });
        DisplayInfo info;
        info.id = display.id;
        info.bounds = bounds(display);
        info.builtin = display.spec.builtin;
        info.main = display.id == mainDisplay;
        info.inMirrorSet = display.mirrorOf.has_value() || mirrored;
        info.inHardwareMirrorSet = display.hardwareMirrored;
        info.captured = display.captured;
        info.vendorNumber = display.spec.vendorNumber;
        info.productName = display.spec.productName;
        infos.push_back(std::move(info));
    }
    return infos;
}

std::unique_ptr<DisplayConfiguration> HeadlessDisplays::beginConfiguration(Error* error)
{
    if (takeFailure(ConfigurationStep::Begin)) {
        setError(error, Error::make(kDisplayErrorDomain, kDisplayErrorFailure, "No configuration can begin."));
        return nullptr;
    }
    return std::make_unique<Configuration>(*this);
}

bool HeadlessDisplays::canMirror(DisplayId display, std::optional<DisplayId> master) const
{
    if (!find(display))
        return false;
    if (!master)
        return true;
    const Display* masterDisplay = find(*master);
    return masterDisplay && *master != display && !masterDisplay->mirrorOf
        && std::none_of(
            displays_.begin(), displays_.end(), [display](const Display& other) { return other.mirrorOf == display; });
}

HeadlessDisplays::Display* HeadlessDisplays::find(DisplayId id)
{
    auto found
        = std::find_if(displays_.begin(), displays_.end(), [id](const Display& entry) { return entry.id == id; });
    return found == displays_.end() ? nullptr : &*found;
}

const HeadlessDisplays::Display* HeadlessDisplays::find(DisplayId id) const
{
    return const_cast<HeadlessDisplays*>(this)->find(id);
}

Rect HeadlessDisplays::bounds(const Display& display) const
{
    if (display.mirrorOf) {
        if (const Display* master = find(*display.mirrorOf))
            return bounds(*master);
    }
    double x = 0;
    for (const Display& other : displays_) {
        if (&other == &display)
            break;
        if (!other.mirrorOf)
            x += other.spec.size.width;
    }
    return Rect({ x, 0 }, display.spec.size);
}

bool HeadlessDisplays::takeFailure(ConfigurationStep step)
{
    if (failingStep_ != step)
        return false;
    failingStep_.reset();
    return true;
}

void HeadlessDisplays::changed()
{
    poster_.post([this] { screenParametersChanged().notify(); });
}

}
