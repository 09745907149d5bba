#pragma once

#include "app/MonitoringServices.h"
#include "monitoring/ProcessListElement.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Window.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class Button;
class Label;
class TableView;

// What the running-processes window asks of its owner, the application
// controller (through the application core's seam).
using ProcessListViewControllerDelegate = MonitoringServices::ProcessListWindowDelegate;

// The running-processes window of the conditional start: it lists the
// prohibited applications and background processes still running, checks
// four times a second which have ended, lets the candidate send the
// applications a polite quit or force quit everything (confirmed by an
// alert), reports a failed force quit one second later, and hands control
// back to its owner: to continue the start once nothing is left, or to quit.
//
// The view is a model of platform/ui widgets in a window of its own (kind
// "ProcessListWindow"): the explanatory text, a table (kProcessListTable)
// with one row per entry (name, bundle identifier, path) that scrolls, and
// the two buttons.
//
// Threads: main thread only; the re-check timer runs on the main thread
// (in every mode), because the owner's process check belongs there.
// Lifetime: borrows the runtime and the owner's window system and alert
// registry, which outlive it.
class ProcessListViewController {
public:
    static constexpr std::string_view kWindowKind = "ProcessListWindow";
    static constexpr std::string_view kForceQuitButton = "forceQuitButton";
    static constexpr std::string_view kQuitQVTSessionButton = "quitQVTSessionButton";
    static constexpr std::string_view kRunningProhibitedProcessesText = "runningProhibitedProcessesText";
    static constexpr std::string_view kProcessListTable = "processList";
    static constexpr Duration kCheckInterval = std::chrono::milliseconds(250);
    static constexpr Duration kForceQuitCheckDelay = std::chrono::seconds(1);
    static constexpr int kWindowLevel = 29;

    ProcessListViewController(Runtime& runtime, ProcessListViewControllerDelegate delegate, bool autoQuitApplicationsSetting);
    ~ProcessListViewController();
    ProcessListViewController(const ProcessListViewController&) = delete;
    ProcessListViewController& operator=(const ProcessListViewController&) = delete;

    void setRunningApplications(std::vector<RunningApplication> applications) { runningApplications_ = std::move(applications); }
    void setRunningProcesses(Value::Array processes) { runningProcesses_ = std::move(processes); }
    const std::vector<RunningApplication>& runningApplications() const { return runningApplications_; }
    const Value::Array& runningProcesses() const { return runningProcesses_; }

    // Loads the view; with nothing to list, reports completion at once and
    // starts no check. Answers whether rows remain (the window shows).
    bool viewDidLoad();
    std::vector<ProcessListElement> allProcessListElements();
    void checkRunningProcessesTerminated();
    void didTerminateRunningApplications(const std::vector<RunningApplication>& applications);
    void forceQuitAllProcesses();
    void forceQuitAllProcessesProceed();
    void quitQVTSession();
    // The close button: quits when rows remain; the window always closes.
    bool windowShouldClose();
    void closeWindow();
    void closeModalAlert();
    void stopProcessWatcher();
    void updateUIStrings();
    std::string quitQVTOrSessionString() const;

    bool windowOpen() const { return windowOpen_; }
    bool autoQuitApplications() const { return autoQuitApplications_; }
    Window* window() const { return window_.get(); }
    const std::vector<ProcessListElement>& rows() const { return rows_; }
    Button& forceQuitButton() { return *forceQuitButton_; }
    Button& quitQVTSessionButton() { return *quitQVTSessionButton_; }
    Label& runningProhibitedProcessesText() { return *text_; }
    // Null without a window system.
    TableView* processTable() const { return table_; }

private:
    void setContent(std::vector<ProcessListElement> rows);
    void runAlert(const std::string& message, const std::string& information, const std::string& secondButton,
        std::function<void(ModalResponse)> completion);

    Runtime& runtime_;
    ProcessListViewControllerDelegate delegate_;
    const bool autoQuitApplicationsSetting_;
    std::vector<RunningApplication> runningApplications_;
    Value::Array runningProcesses_;
    std::vector<ProcessListElement> rows_;
    std::unique_ptr<Timer> processWatchTimer_;
    bool autoQuitApplications_ = true;
    bool windowOpen_ = false;
    std::optional<Alert> modalAlert_;
    std::unique_ptr<Window> window_;
    Label* text_ = nullptr;
    Button* forceQuitButton_ = nullptr;
    Button* quitQVTSessionButton_ = nullptr;
    TableView* table_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
