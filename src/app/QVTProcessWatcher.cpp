#include "app/QVTProcessWatcher.h"

#include "app/BrowserControllerServices.h"
#include "app/MonitoringServices.h"
#include "app/QVTController.h"
#include "app/QVTEnvironmentChecks.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "platform/core/Like.h"
#include "platform/core/Unicode.h"
#include "platform/system/ProcessKillGuard.h"
#include "platform/system/SessionService.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace lorvane {

namespace {

QVTEncryptedUserDefaults& settings() { return QVTEncryptedUserDefaults::standardUserDefaults(); }

double seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// "==[cd]" against a name of ASCII letters: an ASCII name compares letter by
// letter; only another name needs the full folding.
bool sameNameIgnoringCaseAndDiacritics(std::string_view name, std::string_view asciiName)
{
    if (!isASCII(name))
        return unicode::equalsIgnoringCaseAndDiacritics(name, asciiName);
    return name.size() == asciiName.size()
        && std::equal(name.begin(), name.end(), asciiName.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}

QVTProcessWatcher::QVTProcessWatcher(
    QVTController& controller, Runtime& runtime, Processes& processes, ProcessStops& stops)
    : controller_(controller)
    , runtime_(runtime)
    , processes_(processes)
    , stops_(stops)
{
}

QVTProcessWatcher::~QVTProcessWatcher() { stop(); }

void QVTProcessWatcher::start()
{
    if (timer_)
        return;
    lookForFontAgent_ = environment::systemHasAgent(SystemAgent::FontDownloadAgent);
    lookForScreenCaptureTool_ = environment::systemHasAgent(SystemAgent::ScreenCaptureTool);
    const std::string name(kWatcherName);
    QVTSessionState::registerPeriodicWatcher(name, seconds(kInterval));
    timer_ = runtime_.scheduleQueueTimer(runtime_.globalQueue(), Duration::zero(), kInterval, kLeeway, [this, name] {
        std::lock_guard running(timerRunMutex_);
        QVTSessionState::watcherWillTick(name);
        processWatcher();
        QVTSessionState::watcherDidTick(name);
    });
    heartbeatTimer_ = runtime_.scheduleQueueTimer(runtime_.globalQueue(), Duration::zero(), kInterval, kLeeway, [this] {
        std::lock_guard beating(heartbeatRunMutex_);
        heartbeat();
    });
    stops_.setHandler([this, alive = std::weak_ptr<bool>(alive_)](const ProcessContinued& continuedProcess) {
        if (alive.lock())
            continued(continuedProcess);
    });
}

void QVTProcessWatcher::stop()
{
    if (!timer_)
        return;
    stops_.setHandler(nullptr);
    timer_->cancel();
    timer_.reset();
    heartbeatTimer_->cancel();
    heartbeatTimer_.reset();
    // A run or a beat that started before the cancel finishes before this returns.
    std::lock_guard running(timerRunMutex_);
    std::lock_guard beating(heartbeatRunMutex_);
}

Value::Array QVTProcessWatcher::runningProcesses() const
{
    std::lock_guard lock(mutex_);
    return runningProcesses_;
}

Date QVTProcessWatcher::timeProcessCheckBeforeSIGSTOP() const
{
    std::lock_guard lock(mutex_);
    return timeProcessCheckBeforeSIGSTOP_;
}

void QVTProcessWatcher::lockLifted()
{
    {
        // The time locked is no part of a later stop.
        std::lock_guard lock(mutex_);
        beats_.clear();
    }
    SIGSTOPDetected_ = false;
}

void QVTProcessWatcher::systemDidWake()
{
    std::lock_guard lock(mutex_);
    beats_.clear();
}

void QVTProcessWatcher::heartbeat()
{
    std::lock_guard lock(mutex_);
    beats_.emplace_back(runtime_.monotonicNow(), runtime_.wallNow());
    if (beats_.size() > kBeatsKept)
        beats_.pop_front();
}

std::optional<std::pair<Duration, Date>> QVTProcessWatcher::beatBeforeStop() const
{
    std::lock_guard lock(mutex_);
    if (beats_.empty())
        return std::nullopt;
    // The newest beat, unless a wider gap than the one since it lies before.
    size_t before = beats_.size() - 1;
    Duration widest = runtime_.monotonicNow() - beats_.back().first;
    for (size_t index = 0; index + 1 < beats_.size(); ++index) {
        const Duration gap = beats_[index + 1].first - beats_[index].first;
        if (gap > widest) {
            widest = gap;
            before = index;
        }
    }
    return beats_[before];
}

void QVTProcessWatcher::continued(const ProcessContinued& continuedProcess)
{
    if (!detectSIGSTOP_) {
        DDLogWarn("QVT was continued (SIGCONT from PID %d): stops are not detected with these settings",
            continuedProcess.senderPID);
        return;
    }
    if (controller_.quittingMyself() || controller_.isTerminating()) {
        DDLogInfo("QVT was continued (SIGCONT from PID %d) while it ends: no stop of the exam",
            continuedProcess.senderPID);
        return;
    }
    const std::optional<std::pair<Duration, Date>> before = beatBeforeStop();
    const double stopped = before ? seconds(runtime_.monotonicNow() - before->first) : 0.0;
    DDLogError("Detected SIGSTOP! QVT was stopped for %f seconds (it was continued by SIGCONT from PID %d, user %u)",
        stopped, continuedProcess.senderPID, continuedProcess.senderUID);
    reportStop(before ? before->second : runtime_.wallNow());
}

void QVTProcessWatcher::processWatcher()
{
    if (checkingRunningProcesses_.exchange(true)) {
        DDLogDebug("Check for prohibited processes still ongoing, return");
        return;
    }

    std::vector<ProcessEntry> table = processes_.runningProcesses();
    Value::Array records;
    records.reserve(table.size());
    for (const ProcessEntry& entry : table) {
        Value::Dictionary record;
        record["name"] = Value(entry.name);
        record["PID"] = Value(static_cast<int64_t>(entry.pid));
        records.push_back(Value(std::move(record)));
    }
    {
        std::lock_guard lock(mutex_);
        runningProcesses_ = std::move(records);
        if (table.size() != lastNumberRunningBSDProcesses_) {
            lastNumberRunningBSDProcesses_ = table.size();
            DDLogVerbose("There are %zu running BSD processes", table.size());
        }
    }

    // The font agent and the screen-capture tool: looked for here, handled
    // on the main thread with the flags they share with the window watcher.
    bool fontAgentRunning = false;
    std::vector<int32_t> screencapturePIDs;
    for (const ProcessEntry& entry : table) {
        if (lookForFontAgent_ && sameNameIgnoringCaseAndDiacritics(entry.name, kFontRegistryUIAgent))
            fontAgentRunning = true;
        else if (lookForScreenCaptureTool_ && sameNameIgnoringCaseAndDiacritics(entry.name, "screencapture"))
            screencapturePIDs.push_back(entry.pid);
    }
    if (fontAgentRunning || !screencapturePIDs.empty() || fontRegistryUIAgentRunning_) {
        runtime_.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_), fontAgentRunning,
                                       screencapturePIDs = std::move(screencapturePIDs)]() mutable {
            if (alive.lock())
                handleNamedProcesses(fontAgentRunning, std::move(screencapturePIDs));
        });
    }

    // Prohibited background processes.
    const std::vector<std::string> prohibited = controller_.monitoring().prohibitedBSDProcesses();
    if (!prohibited.empty()) {
        const std::vector<int32_t> checkers = controller_.monitoring().runningCheckerPIDs();
        for (const std::string& text : prohibited) {
            const like::Pattern pattern(text);
            for (const ProcessEntry& entry : table) {
                if (!pattern.matches(entry.name))
                    continue;
                if (std::find(checkers.begin(), checkers.end(), entry.pid) != checkers.end()) {
                    DDLogDebug("Not killing PID %d: it is the ZWReadyCheck QVT started", entry.pid);
                    continue;
                }
                if (spared(entry.pid, entry.name))
                    continue;
                (void)controller_.killProcessWithPID(entry.pid, entry.name, entry.executablePath);
            }
        }
    }

    checkingRunningProcesses_ = false;
}

bool QVTProcessWatcher::spared(int32_t pid, const std::string& name)
{
    const char* reason = nullptr;
    if (pid < 1)
        reason = "it is no process of its own";
    else if (processkill::isThisProgramOrItsDescendant(processes_, pid))
        reason = "it is this program or was started by it";
    else if (sessionservice::isSessionService(processes_, pid))
        reason = "it is a service of the desktop session";
    else if (std::optional<uint32_t> owner = processes_.effectiveUserID(pid); owner && *owner != processes_.currentUserID())
        reason = "it belongs to another user, so QVT cannot signal it";
    if (!reason)
        return false;
    if (sparedLogged_.insert(pid).second)
        DDLogWarn("Not terminating %s (PID %d): %s.", name.c_str(), pid, reason);
    return true;
}

void QVTProcessWatcher::reportStop(Date previousCheck)
{
    if (SIGSTOPDetected_)
        return;
    SIGSTOPDetected_ = true;
    {
        std::lock_guard lock(mutex_);
        timeProcessCheckBeforeSIGSTOP_ = previousCheck;
    }
    controller_.notificationCenter().post("detectedSIGSTOP", {}, &controller_);
}

void QVTProcessWatcher::handleNamedProcesses(bool fontAgentRunning, std::vector<int32_t> screencapturePIDs)
{
    const std::string agent(kFontRegistryUIAgent);
    if (!controller_.allowSwitchToApplications() || controller_.isAACEnabled()) {
        if (fontAgentRunning) {
            bool handle = true;
            if (!fontRegistryUIAgentRunning_) {
                fontRegistryUIAgentRunning_ = true;
                fontRegistryUIAgentDialogClosed_ = false;
                fontRegistryUIAgentSkipDownloadCounter_ = kFontDialogReturnKeys;
            } else if (fontRegistryUIAgentSkipDownloadCounter_ == 0) {
                if (!fontRegistryUIAgentDialogClosed_) {
                    DDLogError("%s is still running, and the dialog to ask user if a font used on the current webpage "
                               "should be downloaded or skipped couldn't be closed by QVT. QVT is being force "
                               "terminated to avoid locking/freezing the Mac completely!",
                        agent.c_str());
                    DDLog::flushLog();
                    processes_.exitProcess(0);
                    return;
                }
                handle = false;
            }
            if (handle && !fontRegistryUIAgentDialogClosed_) {
                DDLogWarn("%s is running, and most likely opened dialog to ask user if a font used on the current "
                          "webpage should be downloaded or skipped. QVT is sending an Event Tap for the key Return "
                          "(Carriage Return) to close that dialog (invoke default button Skip)",
                    agent.c_str());
                Input& input = controller_.platform().input;
                if (!input.isAccessibilityTrusted(AccessibilityPrompt::Yes)) {
                    DDLogError("QVT is not trusted in Privacy / Accessibility, terminating QVT");
                    QVTEncryptedUserDefaults& store = settings();
                    store.setPersistedSecureObject(Value(true), QVTController::kFontDownloadAttemptedKey);
                    store.setPersistedSecureObject(
                        Value(controller_.browserController().activeBrowserWindowTitle()),
                        QVTController::kFontDownloadAttemptedOnPageTitleKey);
                    store.setPersistedSecureObject(
                        Value(controller_.browserController().placeholderTitleOrURLForActiveWebpage()),
                        QVTController::kFontDownloadAttemptedOnPageURLOrPlaceholderKey);
                    DDLog::flushLog();
                    processes_.exitProcess(0);
                    return;
                }
                DDLogDebug("QVT is trusted in Privacy / Accessibility");
                DDLogDebug("Sending an Event Tap for the key Return (Carriage Return) to close the font donwload dialog "
                           "(invoking default button Skip)");
                input.postKeyEvent(KeyEvent { kKeyCodeReturn, {} });
                --fontRegistryUIAgentSkipDownloadCounter_;
            }
        } else if (fontRegistryUIAgentRunning_) {
            fontRegistryUIAgentRunning_ = false;
            DDLogWarn("%s stopped running", agent.c_str());
        }
    }
    if (controller_.isAACEnabled() && settings().secureBoolForKey(prefixKey("blockWindowCaptureEnforced"))
        && !screencapturePIDs.empty()) {
        const int64_t result = controller_.killProcessWithPID(screencapturePIDs.front(), "screencapture", {});
        DDLogDebug("Terminating screencapture was %ssuccessfull (code: %lld)", result != 0 ? "not " : "",
            static_cast<long long>(result));
    }
}

}
