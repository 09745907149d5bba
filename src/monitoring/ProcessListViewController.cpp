#include "monitoring/ProcessListViewController.h"

#include "logging/core/Log.h"
#include "monitoring/NSRunningApplicationQVT.h"
#include "platform/system/ProcessKillGuard.h"
#include "platform/system/System.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WindowSystem.h"
#include "settings/ApplicationControllerServices.h"

#include <algorithm>

namespace lorvane {

namespace {

constexpr double kWidth = 640;
constexpr double kMargin = 20;
constexpr double kTextHeight = 64;
constexpr double kButtonHeight = 28;
constexpr double kRowsHeight = 200;

int32_t pidOf(const Value& record)
{
    const Value* pid = record.find("PID");
    return pid && pid->isInteger() ? static_cast<int32_t>(pid->integerValue()) : 0;
}

std::string nameOf(const Value& record)
{
    const Value* name = record.find("name");
    return name && name->isString() ? name->asString() : std::string();
}

}

ProcessListViewController::ProcessListViewController(
    Runtime& runtime, ProcessListViewControllerDelegate delegate, bool autoQuitApplicationsSetting)
    : runtime_(runtime)
    , delegate_(std::move(delegate))
    , autoQuitApplicationsSetting_(autoQuitApplicationsSetting)
{
}

ProcessListViewController::~ProcessListViewController()
{
    *alive_ = false;
    stopProcessWatcher();
}

bool ProcessListViewController::viewDidLoad()
{
    windowOpen_ = true;
    std::vector<ProcessListElement> rows = allProcessListElements();
    if (rows.empty()) {
        // The owner may release this controller in the call.
        std::function<void()> close = delegate_.closeWithCallback;
        if (close)
            close();
        return false;
    }
    if (delegate_.windowSystem) {
        const double height = 3 * kMargin + kTextHeight + kRowsHeight + kButtonHeight;
        window_ = delegate_.windowSystem->createWindow(
            { std::string(kWindowKind), Rect(0, 0, kWidth, height), WindowStyle::Titled, {} });
        window_->setTitle("Prohibited Processes Are Running");
        View& content = window_->contentView();
        quitQVTSessionButton_ = &content.addSubview(
            std::make_unique<Button>(std::string(kQuitQVTSessionButton), Rect(kMargin, kMargin, 180, kButtonHeight), ""));
        forceQuitButton_ = &content.addSubview(std::make_unique<Button>(
            std::string(kForceQuitButton), Rect(kWidth - kMargin - 220, kMargin, 220, kButtonHeight), ""));
        // Every process in one list that scrolls: one that could not be
        // ended is never out of reach.
        table_ = &content.addSubview(std::make_unique<TableView>(std::string(kProcessListTable),
            Rect(kMargin, 2 * kMargin + kButtonHeight, kWidth - 2 * kMargin, kRowsHeight)));
        table_->setColumns({ { "name", "Name", TableColumnKind::Text, 160 },
            { "bundleID", "Identifier", TableColumnKind::Text, 170 }, { "path", "Path" } });
        text_ = &content.addSubview(std::make_unique<Label>(std::string(kRunningProhibitedProcessesText),
            Rect(kMargin, height - kMargin - kTextHeight, kWidth - 2 * kMargin, kTextHeight)));
        forceQuitButton_->setAction([this] { forceQuitAllProcesses(); });
        quitQVTSessionButton_->setAction([this] { quitQVTSession(); });
        // The close button. While rows remain it quits, and the owner closes
        // the window and releases this controller in that call: nothing of
        // either is touched afterwards.
        window_->setCloseHandler([this] {
            if (rows_.empty())
                return windowShouldClose();
            (void)windowShouldClose();
            return false;
        });
    } else {
        // Without a window system the model still works; its views are
        // made free-standing.
        window_.reset();
    }
    autoQuitApplications_ = runningApplications_.empty() ? true : autoQuitApplicationsSetting_;
    setContent(std::move(rows));
    if (window_) {
        updateUIStrings();
        quitQVTSessionButton_->setTitle(quitQVTOrSessionString());
        window_->setLevel(kWindowLevel);
        window_->center();
        window_->makeKeyAndOrderFront();
    }
    if (!processWatchTimer_) {
        processWatchTimer_ = runtime_.scheduleMainTimer(kCheckInterval, kCheckInterval, RunLoopMode::Common,
            [this, alive = std::weak_ptr<bool>(alive_)] {
                if (alive.lock())
                    checkRunningProcessesTerminated();
            });
    }
    return true;
}

std::vector<ProcessListElement> ProcessListViewController::allProcessListElements()
{
    std::vector<ProcessListElement> rows;
    for (size_t i = 0; i < runningApplications_.size();) {
        std::optional<ProcessListElement> row = ProcessListElement::forApplication(runningApplications_[i]);
        if (!row) {
            runningApplications_.erase(runningApplications_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        rows.push_back(std::move(*row));
        ++i;
    }
    for (const Value& record : runningProcesses_)
        rows.push_back(ProcessListElement::forProcess(record));
    return rows;
}

void ProcessListViewController::setContent(std::vector<ProcessListElement> rows)
{
    rows_ = std::move(rows);
    if (!table_)
        return;
    std::vector<TableRow> shown;
    shown.reserve(rows_.size());
    for (const ProcessListElement& row : rows_)
        shown.push_back({ TableCell { row.name() }, TableCell { row.bundleID() }, TableCell { row.path() } });
    // Four times a second: only a change is shown, and the rows in view stay.
    if (table_->rows() != shown)
        table_->setRows(std::move(shown));
}

void ProcessListViewController::checkRunningProcessesTerminated()
{
    if (delegate_.checkProcessesRunning)
        runningProcesses_ = delegate_.checkProcessesRunning(std::move(runningProcesses_));
    setContent(allProcessListElements());
    if (runningApplications_.empty() && runningProcesses_.empty())
        closeWindow();
}

void ProcessListViewController::didTerminateRunningApplications(const std::vector<RunningApplication>& applications)
{
    for (const RunningApplication& ended : applications) {
        auto found = std::find_if(runningApplications_.begin(), runningApplications_.end(),
            [&](const RunningApplication& listed) { return listed.processIdentifier == ended.processIdentifier; });
        if (found == runningApplications_.end())
            continue;
        runningApplications_.erase(found);
        setContent(allProcessListElements());
    }
    if (runningApplications_.empty() && runningProcesses_.empty())
        closeWindow();
}

void ProcessListViewController::runAlert(const std::string& message, const std::string& information,
    const std::string& secondButton, std::function<void(ModalResponse)> completion)
{
    if (!delegate_.alerts)
        return;
    Alert alert = delegate_.alerts->newAlert();
    alert.messageText = message;
    alert.informativeText = information;
    alert.alertStyle = AlertStyle::Critical;
    alert.addButtonWithTitle("OK");
    alert.addButtonWithTitle(secondButton);
    modalAlert_ = alert;
    delegate_.alerts->runModalAlert(alert, window_ ? window_->handle() : WindowHandle(),
        [this, alive = std::weak_ptr<bool>(alive_), window = alert.window, completion = std::move(completion)](
            ModalResponse response) {
            if (!alive.lock())
                return;
            delegate_.alerts->removeAlertWindow(window);
            modalAlert_.reset();
            completion(response);
        });
}

void ProcessListViewController::forceQuitAllProcesses()
{
    if (rows_.empty())
        return;
    if (autoQuitApplications_) {
        runAlert("Force Quit All Processes",
            "Do you really want to force quit all running prohibited processes? Applications might loose unsaved "
            "changes to documents, especially if they don't support auto save.",
            "Cancel", [this](ModalResponse response) {
                if (response == kAlertFirstButtonReturn)
                    forceQuitAllProcessesProceed();
            });
        return;
    }
    Processes& processes = System::shared().processes();
    for (const RunningApplication& application : runningApplications_) {
        // The polite request: the application may still ask to save.
        if (!processkill::isThisProgramOrItsDescendant(processes, application.processIdentifier))
            (void)processes.sendSignal(application.processIdentifier, ProcessSignal::Terminate);
    }
    autoQuitApplications_ = true;
    updateUIStrings();
}

void ProcessListViewController::forceQuitAllProcessesProceed()
{
    for (size_t i = 0; i < runningApplications_.size();) {
        const RunningApplication& application = runningApplications_[i];
        if (NSRunningApplicationQVT::kill(application) == 0) {
            DDLogDebug("Running application %s (%s) successfully force terminated", application.localizedName.c_str(),
                application.bundleIdentifier.c_str());
            runningApplications_.erase(runningApplications_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        DDLogError("Force terminating running application %s (%s) failed!", application.localizedName.c_str(),
            application.bundleIdentifier.c_str());
        ++i;
    }
    Processes& processes = System::shared().processes();
    for (size_t i = 0; i < runningProcesses_.size();) {
        const Value& record = runningProcesses_[i];
        const SignalResult result = processkill::killProcessOfCurrentUser(processes, pidOf(record), {});
        if (result.sent()) {
            DDLogDebug("Running process %s successfully force terminated", nameOf(record).c_str());
            runningProcesses_.erase(runningProcesses_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        DDLogError("Force terminating running process %s failed!", nameOf(record).c_str());
        ++i;
    }
    setContent(allProcessListElements());
    runtime_.mainQueue().asyncAfter(kForceQuitCheckDelay, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock())
            return;
        if (runningApplications_.empty() && runningProcesses_.empty()) {
            std::function<void()> close = delegate_.closeWithCallback;
            if (close)
                close();
            return;
        }
        DDLogError("Force quitting processes failed!");
        runAlert("Force Quitting Processes Failed",
            "QVT was unable to force quit all processes, administrator rights might be necessary. Try quitting them in the "
            "system monitor of this computer or uninstall helper processes (which might be automatically restarted by the "
            "system).",
            quitQVTOrSessionString(), [this](ModalResponse response) {
                // Only the second button quits: "OK" leaves the window for
                // another try, and an alert ended by the window's own close
                // (everything ended meanwhile) lets the start go on.
                if (response == kAlertSecondButtonReturn)
                    quitQVTSession();
            });
    });
}

void ProcessListViewController::quitQVTSession()
{
    ProcessListViewControllerDelegate delegate = delegate_;
    if (delegate.closeProcessListWindow)
        delegate.closeProcessListWindow();
    if (delegate.quitQVTOrSession)
        delegate.quitQVTOrSession();
}

bool ProcessListViewController::windowShouldClose()
{
    if (!rows_.empty())
        quitQVTSession();
    return true;
}

void ProcessListViewController::closeWindow()
{
    stopProcessWatcher();
    if (!windowOpen_)
        return;
    closeModalAlert();
    windowOpen_ = false;
    // The completion does not need this controller, which the owner may
    // have released by then.
    runtime_.mainQueue().async([close = delegate_.closeWithCallback] {
        if (close)
            close();
    });
}

void ProcessListViewController::closeModalAlert()
{
    if (!modalAlert_ || !delegate_.windowSystem || !delegate_.alerts)
        return;
    if (Window* window = delegate_.windowSystem->window(modalAlert_->window)) {
        if (delegate_.windowSystem->modalWindow() == window)
            delegate_.windowSystem->stopModal(kModalResponseAbort);
        window->orderOut();
        window->close();
    }
    delegate_.alerts->removeAlertWindow(modalAlert_->window);
    modalAlert_.reset();
}

void ProcessListViewController::stopProcessWatcher()
{
    processWatchTimer_.reset();
}

void ProcessListViewController::updateUIStrings()
{
    if (!forceQuitButton_)
        return;
    forceQuitButton_->setTitle(autoQuitApplications_ ? "Force Quit All Processes" : "Quit All Applications");
    std::string text = "The applications/processes below are running, they need to be closed before starting the "
                       "exam. You can quit applications yourself or deactivate/uninstall helper processes and return to "
                       "QVT to continue to the exam.";
    text += " ";
    text += autoQuitApplications_
        ? "You can also force quit these processes, but this may lead to loss of data."
        : "You can also send all the listed applications a quit instruction, they can still ask about saving edited "
          "documents.";
    text_->setStringValue(text);
}

std::string ProcessListViewController::quitQVTOrSessionString() const
{
    return delegate_.quitSession && delegate_.quitSession() ? "Quit Session" : "Quit QVT";
}

}
