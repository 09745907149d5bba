#include "platform/desktop/QtApplication.h"

#include "platform/core/Assert.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/desktop/Unsupported.h"
#include "platform/ui/Window.h"

#include <QGuiApplication>
#include <QObject>

#include <utility>

namespace lorvane {

class QtApplication::Impl {
public:
    QMetaObject::Connection stateChanged;
};

QtApplication::QtApplication(Runtime& runtime, QtWindowSystem& windowSystem)
    : runtime_(runtime)
    , windowSystem_(windowSystem)
    , impl_(std::make_unique<Impl>())
{
    LORVANE_ASSERT(QGuiApplication::instance());
    impl_->stateChanged = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, qGuiApp,
        [this](Qt::ApplicationState state) {
            const bool active = state == Qt::ApplicationActive;
            post([this, active] {
                if (active)
                    didBecomeActive().notify();
                else
                    didResignActive().notify();
                if ((presentationOptions_ & ~kUnsupportedPresentationOptions) != 0)
                    currentSystemPresentationOptionsChanged().notify();
            });
        });
}

QtApplication::~QtApplication() { QObject::disconnect(impl_->stateChanged); }

void QtApplication::post(Task task)
{
    runtime_.mainQueue().async([alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        if (alive.lock())
            task();
    });
}

void QtApplication::launch()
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

void QtApplication::openFile(std::string fileName)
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

void QtApplication::openURLs(std::vector<std::string> urls)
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

void QtApplication::run()
{
    LORVANE_ASSERT(!running_);
    if (!launched_)
        launch();
    running_ = true;
    if (!terminated_)
        runtime_.run();
    running_ = false;
}

void QtApplication::terminate()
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

void QtApplication::activateIgnoringOtherApps()
{
    // Back to front, so that the front window ends on top; then it takes the focus.
    std::vector<Window*> windows = windowSystem_.orderedWindows();
    Window* front = nullptr;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if ((*it)->isVisible()) {
            (*it)->orderFront();
            front = *it;
        }
    }
    Window* key = windowSystem_.keyWindow();
    if (key && key->isVisible())
        key->makeKeyAndOrderFront();
    else if (front)
        front->makeKeyAndOrderFront();
}

bool QtApplication::isActive() const { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

void QtApplication::setPresentationOptions(uint64_t options)
{
    if (options & kPresentationDisableProcessSwitching)
        reportUnsupported(UnsupportedFacility::ProcessSwitchBlocking);
    if (options & kPresentationDisableForceQuit)
        reportUnsupported(UnsupportedFacility::ForceQuitBlocking);
    if (options & kPresentationDisableSessionTermination)
        reportUnsupported(UnsupportedFacility::SessionTerminationBlocking);
    const uint64_t before = currentSystemPresentationOptions();
    presentationOptions_ = options;
    if (currentSystemPresentationOptions() != before)
        post([this] { currentSystemPresentationOptionsChanged().notify(); });
}

uint64_t QtApplication::currentSystemPresentationOptions() const
{
    return isActive() ? presentationOptions_ & ~kUnsupportedPresentationOptions : 0;
}

bool QtApplication::isMenuBarVisible() const
{
    return menuBarVisible_
        && (currentSystemPresentationOptions() & (kPresentationHideMenuBar | kPresentationAutoHideMenuBar)) == 0;
}

}
