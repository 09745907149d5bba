#include "app/AboutWindowController.h"

#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Resources.h"
#include "platform/ui/WindowSystem.h"
#include "settings/QVTEncryptedUserDefaults.h"

#include <chrono>

namespace lorvane {

namespace {

constexpr double kWidth = 420;
constexpr double kHeight = 280;
constexpr double kFieldHeight = 24;
constexpr int kAboutLevel = 7;
constexpr int kRaisedAboutLevel = 29;

}

AboutWindowController::AboutWindowController(WindowSystem& windowSystem, Runtime& runtime, const Resources& resources)
    : windowSystem_(windowSystem)
    , runtime_(runtime)
    , resources_(resources)
{
}

AboutWindowController::~AboutWindowController() = default;

Window& AboutWindowController::window()
{
    if (window_)
        return *window_;
    WindowTraits traits;
    traits.canBecomeKey = false;
    window_ = windowSystem_.createWindow(
        { std::string(kAboutWindowKind), Rect(0, 0, kWidth, kHeight), WindowStyle::Borderless, traits });
    View& content = window_->contentView();
    auto& image = content.addSubview(std::make_unique<ImageView>(std::string(kAboutView), Rect(0, 0, kWidth, kHeight)));
    image.setImage(resources_.image(kAboutImageName));
    auto& name = content.addSubview(
        std::make_unique<Label>(std::string(kNameField), Rect(20, kHeight - 20 - kFieldHeight, kWidth - 40, kFieldHeight)));
    // The about image is dark: the texts on it are white.
    name.setAttributedStringValue(AttributedString().append("Lorvane", Font::boldSystem(), Color::whiteColor()));
    auto& version = content.addSubview(std::make_unique<Label>(
        std::string(kVersionField), Rect(20, kHeight - 20 - 2 * kFieldHeight, kWidth - 40, kFieldHeight)));
    version.setAttributedStringValue(AttributedString().append(
        "Version " + MyGlobals::sharedMyGlobals().infoValueForKey("CFBundleShortVersionString").value_or(std::string()),
        Font::system(), Color::whiteColor()));
    MouseHandlers handlers;
    handlers.down = [this] { mouseDown(); };
    content.setMouseHandlers(std::move(handlers));
    return *window_;
}

bool AboutWindowController::isDisplayed() const
{
    return window_ && window_->isVisible();
}

void AboutWindowController::showAboutWindowForSeconds(int64_t seconds)
{
    Window& about = window();
    about.center();
    const bool raised = QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey("org_tarnwick_elevateWindowLevels");
    about.setLevel(raised ? kRaisedAboutLevel : kAboutLevel);
    DDLogDebug("orderFront About Window");
    about.orderFront();
    DDLogDebug("%s Close About QVT window after a delay of %lld seconds", __func__, static_cast<long long>(seconds));
    closeTimer_ = runtime_.scheduleMainTimer(
        std::chrono::seconds(seconds), Duration::zero(), RunLoopMode::Default, [this] { closeAboutWindow(); });
}

void AboutWindowController::closeAboutWindow()
{
    DDLogDebug("Attempting to close About Window %s", std::string(kAboutWindowKind).c_str());
    if (window_)
        window_->orderOut();
}

void AboutWindowController::windowWillClose()
{
    DDLogDebug("%s About QVT window will be closed.", __func__);
}

void AboutWindowController::mouseDown()
{
    Window& about = window();
    const bool runsModally = windowSystem_.modalWindow() == &about;
    about.orderOut();
    // Only the about window's own modal run ends here: a click while it
    // merely shows must not answer someone else's dialog.
    if (runsModally)
        windowSystem_.stopModal(kModalResponseStop);
}

}
