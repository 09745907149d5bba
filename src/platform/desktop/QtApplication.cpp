#include "platform/desktop/QtApplication.h"

#include "platform/core/Assert.h"
#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/QtStartup.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/desktop/X11DesktopKeeper.h"
#include "platform/desktop/Unsupported.h"
#include "platform/ui/Window.h"

#include <QGuiApplication>
#include <QObject>


namespace lorvane {

class QtApplication::Impl {
public:
    QMetaObject::Connection stateChanged;
    X11DesktopKeeper desktopKeeper;
};

QtApplication::QtApplication(Runtime& runtime, QtWindowSystem& windowSystem)
    : ApplicationBase(runtime, kUnsupportedPresentationOptions)
    , windowSystem_(windowSystem)
    , impl_(std::make_unique<Impl>())
{
    LORVANE_ASSERT(QGuiApplication::instance());
    impl_->stateChanged = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, qGuiApp,
        [this](Qt::ApplicationState state) { activationChanged(state == Qt::ApplicationActive); });
}

QtApplication::~QtApplication() { QObject::disconnect(impl_->stateChanged); }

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
    // An exam's lockdown begins: its log tells what the desktop said before
    // the log existed, the Wayland session's gaps above all.
    if ((options & kPresentationDisableProcessSwitching) && !(presentationOptions() & kPresentationDisableProcessSwitching)) {
        for (const std::string& note : startupNotes())
            desktoplog::log(note);
    }
    if (options & kPresentationDisableProcessSwitching)
        reportUnsupported(UnsupportedFacility::ProcessSwitchBlocking);
    impl_->desktopKeeper.setKeeping((options & kPresentationDisableProcessSwitching) != 0);
    if (options & kPresentationDisableForceQuit)
        reportUnsupported(UnsupportedFacility::ForceQuitBlocking);
    if (options & kPresentationDisableSessionTermination)
        reportUnsupported(UnsupportedFacility::SessionTerminationBlocking);
    ApplicationBase::setPresentationOptions(options);
}

}
