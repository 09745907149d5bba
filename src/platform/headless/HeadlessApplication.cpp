#include "platform/headless/HeadlessApplication.h"

#include "platform/core/Assert.h"

#include <utility>

namespace lorvane {

HeadlessApplication::HeadlessApplication(Runtime& runtime, HeadlessWorkspace& workspace)
    : runtime_(runtime)
    , workspace_(workspace)
    , poster_(runtime)
{
    workspace_.setSelfActivationObserver([this](bool active) { activationChanged(active); });
}

HeadlessApplication::~HeadlessApplication() { workspace_.setSelfActivationObserver(nullptr); }

void HeadlessApplication::launch()
{
    LORVANE_ASSERT(!launched_);
    launched_ = true;
    if (!delegate_)
        return;
    delegate_->applicationWillFinishLaunching();
    for (const std::string& file : std::exchange(pendingFiles_, {}))
        (void)delegate_->applicationOpenFile(file);
    for (const std::vector<std::string>& urls : std::exchange(pendingURLs_, {}))
        delegate_->applicationOpenURLs(urls);
    delegate_->applicationDidFinishLaunching();
}

void HeadlessApplication::openFile(std::string fileName)
{
    if (!launched_) {
        pendingFiles_.push_back(std::move(fileName));
        return;
    }
    poster_.post([this, fileName = std::move(fileName)] {
        if (delegate_ && !terminated_)
            (void)delegate_->applicationOpenFile(fileName);
    });
}

void HeadlessApplication::openURLs(std::vector<std::string> urls)
{
    if (!launched_) {
        pendingURLs_.push_back(std::move(urls));
        return;
    }
    poster_.post([this, urls = std::move(urls)] {
        if (delegate_ && !terminated_)
            delegate_->applicationOpenURLs(urls);
    });
}

void HeadlessApplication::run()
{
    LORVANE_ASSERT(!running_);
    if (!launched_)
        launch();
    running_ = true;
    if (!terminated_)
        runtime_.run();
    running_ = false;
}

void HeadlessApplication::terminate()
{
    if (terminating_ || terminated_)
        return;
    if (delegate_ && delegate_->applicationShouldTerminate() == TerminateReply::Cancel)
        return;
    terminating_ = true;
    if (delegate_)
        delegate_->applicationWillTerminate();
    terminated_ = true;
    if (running_)
        runtime_.quit();
}

void HeadlessApplication::activateIgnoringOtherApps() { workspace_.activateCurrentApplication(); }

bool HeadlessApplication::isActive() const
{
    return workspace_.activeProcessIdentifier() == workspace_.currentApplication().processIdentifier;
}

void HeadlessApplication::setPresentationOptions(uint64_t options)
{
    const uint64_t before = currentSystemPresentationOptions();
    presentationOptions_ = options;
    if (currentSystemPresentationOptions() != before)
        poster_.post([this] { currentSystemPresentationOptionsChanged().notify(); });
}

uint64_t HeadlessApplication::currentSystemPresentationOptions() const { return isActive() ? presentationOptions_ : 0; }

bool HeadlessApplication::isMenuBarVisible() const
{
    return menuBarVisible_
        && (currentSystemPresentationOptions() & (kPresentationHideMenuBar | kPresentationAutoHideMenuBar)) == 0;
}

void HeadlessApplication::activationChanged(bool active)
{
    poster_.post([this, active] {
        if (active)
            didBecomeActive().notify();
        else
            didResignActive().notify();
    });
    if (presentationOptions_ != 0)
        poster_.post([this] { currentSystemPresentationOptionsChanged().notify(); });
}

}
