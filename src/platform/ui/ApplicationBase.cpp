#include "platform/ui/ApplicationBase.h"

#include "platform/core/Assert.h"

#include <utility>

namespace lorvane {

ApplicationBase::ApplicationBase(Runtime& runtime, uint64_t unsupportedOptions)
    : runtime_(runtime)
    , unsupportedOptions_(unsupportedOptions)
{
}

ApplicationBase::~ApplicationBase() { *alive_ = false; }

void ApplicationBase::post(Task task)
{
    runtime_.mainQueue().async([alive = alive_, task = std::move(task)] {
        if (*alive)
            task();
    });
}

void ApplicationBase::launch()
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

void ApplicationBase::openFile(std::string fileName)
{
    if (!launched_) {
        pendingFiles_.push_back(std::move(fileName));
        return;
    }
    post([this, fileName = std::move(fileName)] {
        if (delegate_ && !terminated_)
            (void)delegate_->applicationOpenFile(fileName);
    });
}

void ApplicationBase::openURLs(std::vector<std::string> urls)
{
    if (!launched_) {
        pendingURLs_.push_back(std::move(urls));
        return;
    }
    post([this, urls = std::move(urls)] {
        if (delegate_ && !terminated_)
            delegate_->applicationOpenURLs(urls);
    });
}

void ApplicationBase::run()
{
    LORVANE_ASSERT(!running_);
    if (!launched_)
        launch();
    running_ = true;
    if (!terminated_)
        runtime_.run();
    running_ = false;
}

void ApplicationBase::terminate()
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

void ApplicationBase::setPresentationOptions(uint64_t options)
{
    const uint64_t before = currentSystemPresentationOptions();
    presentationOptions_ = options;
    if (currentSystemPresentationOptions() != before)
        post([this] { currentSystemPresentationOptionsChanged().notify(); });
}

uint64_t ApplicationBase::currentSystemPresentationOptions() const
{
    return isActive() ? presentationOptions_ & ~unsupportedOptions_ : 0;
}

bool ApplicationBase::isMenuBarVisible() const
{
    return menuBarVisible_
        && (currentSystemPresentationOptions() & (kPresentationHideMenuBar | kPresentationAutoHideMenuBar)) == 0;
}

void ApplicationBase::activationChanged(bool active)
{
    post([this, active] {
        if (active)
            didBecomeActive().notify();
        else
            didResignActive().notify();
    });
    if ((presentationOptions_ & ~unsupportedOptions_) != 0)
        post([this] { currentSystemPresentationOptionsChanged().notify(); });
}

}
