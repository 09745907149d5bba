#include "monitoring/QVTExamPageService.h"

#include "global/MyGlobals.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "monitoring/ProcessManager.h"
#include "monitoring/QVTCameraGuard.h"
#include "monitoring/QVTNetworkTrafficMonitor.h"
#include "monitoring/QVTSystemInfo.h"
#include "monitoring/QVTWebSocketServer.h"
#include "monitoring/QVTZWReadyCheckLauncher.h"
#include "platform/core/Json.h"
#include "platform/runtime/ForeignInputLog.h"
#include "platform/system/PowerSources.h"
#include "platform/system/System.h"
#include "platform/system/SystemFacts.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <atomic>

namespace lorvane {

namespace {

constexpr const char* kHighDataHandler = "HighDataTansmittingProcesses";
constexpr const char* kReadyCheckHandler = "ZWReadyCheck";

struct ClassState {
    std::mutex killedOnStartLock;
    std::vector<std::string> processesKilledOnQVTStart; // guarded by killedOnStartLock
    bool startupPhaseActive = false; // guarded by killedOnStartLock
    // Written on the server's queue, read by the controller at quit.
    std::atomic<bool> examPageHasConnected { false };
    // What clients ask, as the log shows it (any local program can ask).
    ForeignInputLog requestLog { nullptr };
};

ClassState& classState()
{
    static ClassState instance;
    return instance;
}

Value recordValue(const QVTTrafficRecord& record)
{
    return Value(Value::Dictionary {
        { "ProcessName", Value(record.processName) },
        { "FullPath", Value(record.fullPath) },
        { "LastUploadedSize", Value(record.lastUploadedSize) },
        { "LastDownloadedSize", Value(record.lastDownloadedSize) },
        { "TotalUploadSize", Value(record.totalUploadSize) },
        { "TotalDownloadSize", Value(record.totalDownloadSize) },
    });
}

Value stringArray(const std::vector<std::string>& texts)
{
    Value::Array array;
    array.reserve(texts.size());
    for (const auto& text : texts)
        array.emplace_back(text);
    return Value(std::move(array));
}

int64_t saturatingSum(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return a > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

Value::Dictionary baseReply(const std::string& handler, const Value* opts)
{
    return Value::Dictionary { { "Handler", Value(handler) }, { "Opts", opts ? *opts : Value() } };
}

}

// static
std::shared_ptr<QVTExamPageService> QVTExamPageService::sharedService()
{
    static std::shared_ptr<QVTExamPageService> instance
        = std::make_shared<QVTExamPageService>(QVTNetworkTrafficMonitor::sharedMonitor());
    return instance;
}

QVTExamPageService::QVTExamPageService(QVTNetworkTrafficMonitor& monitor)
    : monitor_(monitor)
{
}

QVTExamPageService::~QVTExamPageService()
{
    stop();
}

// static
uint16_t QVTExamPageService::portForSetting(int64_t value)
{
    return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : kDefaultPort;
}

void QVTExamPageService::start()
{
    auto& store = QVTEncryptedUserDefaults::standardUserDefaults();
    if (store.secureBoolForKey(prefixKey("disableExamPageService"))) {
        DDLogInfo("Exam page service is switched off in settings");
        return;
    }
    std::lock_guard lock(mutex_);
    if (server_)
        return;
    uint16_t port = portForTesting_ ? *portForTesting_
                                    : portForSetting(store.secureIntegerForKey(prefixKey("examPageServicePort")));
    auto server = QVTWebSocketServer::create();
    server->setDelegate(weak_from_this());
    if (!server->startOnPort(port)) {
        DDLogError("Exam page service could not start on port %d, continuing without it", static_cast<int>(port));
        return;
    }
    server_ = std::move(server);
}

void QVTExamPageService::stop()
{
    std::shared_ptr<QVTWebSocketServer> server;
    {
        std::lock_guard lock(mutex_);
        server = std::move(server_);
    }
    if (server)
        server->stop();
}

bool QVTExamPageService::isRunning() const
{
    std::lock_guard lock(mutex_);
    return server_ && server_->isRunning();
}

uint16_t QVTExamPageService::port() const
{
    std::lock_guard lock(mutex_);
    return server_ ? server_->port() : 0;
}

// static
void QVTExamPageService::setStartupPhaseActive(bool active)
{
    ClassState& s = classState();
    std::lock_guard lock(s.killedOnStartLock);
    s.startupPhaseActive = active;
}

// static
void QVTExamPageService::recordProcessKilledOnQVTStart(const std::string& processName)
{
    if (processName.empty())
        return;
    ClassState& s = classState();
    {
        std::lock_guard lock(s.killedOnStartLock);
        auto& names = s.processesKilledOnQVTStart;
        if (!s.startupPhaseActive || std::find(names.begin(), names.end(), processName) != names.end())
            return;
        names.push_back(processName);
    }
    DDLogInfo("Recorded '%s' as killed on QVT start", processName.c_str());
}

// static
std::vector<std::string> QVTExamPageService::processesKilledOnQVTStart()
{
    ClassState& s = classState();
    std::lock_guard lock(s.killedOnStartLock);
    return s.processesKilledOnQVTStart;
}

// static
bool QVTExamPageService::examPageHasConnected()
{
    return classState().examPageHasConnected.load();
}

std::optional<std::string> QVTExamPageService::webSocketServer(QVTWebSocketServer&, const std::string& message)
{
    return replyToMessage(message, nullptr);
}

std::optional<std::string> QVTExamPageService::webSocketServerWithResponder(
    QVTWebSocketServer&, const std::string& message, const std::shared_ptr<QVTWebSocketResponder>& responder)
{
    return replyToMessage(message, responder);
}

std::optional<std::string> QVTExamPageService::replyToMessage(
    const std::string& message, const std::shared_ptr<QVTWebSocketResponder>& responder)
{
    ForeignInputLog& requestLog = classState().requestLog;
    if (std::optional<std::string> leftOut = requestLog.admit())
        DDLogDebug("Exam page service received: %s%s", ForeignInputLog::excerpt(message).c_str(), leftOut->c_str());
    auto request = json::parse(message, kMaximumRequestDepth);
    if (!request || !request->isDictionary()) {
        if (std::optional<std::string> leftOut = requestLog.admit())
            DDLogError("Exam page request was not a JSON object: %s%s",
                !request ? "the text is not JSON, or is nested deeper than 64 levels"
                         : ("the JSON value is of kind " + std::string(request->kindName())).c_str(),
                leftOut->c_str());
        return std::nullopt;
    }
    const Value* handlerValue = request->find("Handler");
    if (!handlerValue || !handlerValue->isString() || handlerValue->asString().empty()) {
        if (std::optional<std::string> leftOut = requestLog.admit())
            DDLogError("Exam page request had no usable Handler, ignoring it%s", leftOut->c_str());
        return std::nullopt;
    }
    const std::string& handler = handlerValue->asString();
    const Value* opts = request->find("Opts");
    classState().examPageHasConnected.store(true);

    Value::Dictionary reply;
    if (handler == kReadyCheckHandler) {
        QVTZWReadyCheckLauncher::handleOpts(opts ? *opts : Value(), responder);
        return std::nullopt;
    }
    if (handler == kHighDataHandler) {
        reply = highDataTransmittingProcessesReply(opts ? *opts : Value());
        auto found = reply.find("qvtClosingReason");
        const Value* reason = found == reply.end() ? nullptr : &found->second;
        if (reason && reason->isString() && !reason->asString().empty()) {
            bool changed = false;
            {
                std::lock_guard lock(mutex_);
                if (reason->asString() != reportedClosingReason_) {
                    reportedClosingReason_ = reason->asString();
                    changed = true;
                }
            }
            if (changed)
                DDLogInfo("Exam page collected the closing reason: %s", reason->asString().c_str());
        }
    } else if (handler == "QVTVersion" || handler == "MacAddress") {
        reply = baseReply(handler, opts);
        addMachineInfoToReply(reply);
    } else {
        if (std::optional<std::string> leftOut = requestLog.admit())
            DDLogInfo("Exam page requested handler '%s', which macOS QVT does not implement%s",
                ForeignInputLog::excerpt(handler).c_str(), leftOut->c_str());
        reply = baseReply(handler, opts);
        reply["unsupportedOnMacOS"] = Value(true);
    }
    auto text = json::write(Value(std::move(reply)), json::Style::Compact, kMaximumRequestDepth + 4);
    if (!text) {
        DDLogError("Exam page reply was not serialisable as JSON, sending nothing");
        return std::nullopt;
    }
    return text;
}

Value::Dictionary QVTExamPageService::highDataTransmittingProcessesReply(const Value& opts)
{
    Value::Dictionary reply = baseReply(kHighDataHandler, &opts);
    addProcessReportToReply(reply);
    addMachineInfoToReply(reply);
    addSessionInfoToReply(reply);
    addWindowsOnlyFlagsToReply(reply);
    return reply;
}

void QVTExamPageService::addProcessReportToReply(Value::Dictionary& reply)
{
    std::vector<std::string> killedOnStart = processesKilledOnQVTStart();
    std::vector<std::string> killed = killedOnStart;
    for (const auto& name : monitor_.killedProcessNames()) {
        if (std::find(killed.begin(), killed.end(), name) == killed.end())
            killed.push_back(name);
    }
    int64_t threshold = QVTEncryptedUserDefaults::standardUserDefaults().secureIntegerForKey(
        prefixKey("minimumBytesDataTransmissionToCheckSuspiciousProcess"), kDefaultByteThreshold);
    Value::Array high;
    Value::Array low;
    for (const auto& record : monitor_.dataTransferringProcesses()) {
        if (saturatingSum(record.totalUploadSize, record.totalDownloadSize) > threshold)
            high.push_back(recordValue(record));
        else
            low.push_back(recordValue(record));
    }
    Value::Array whitelisted;
    for (const auto& record : monitor_.whitelistedDataTransferringProcesses())
        whitelisted.push_back(recordValue(record));
    Value::Array counts;
    for (const auto& [name, count] : monitor_.killCountsByProcessName())
        counts.emplace_back(Value::Dictionary { { "ProcessName", Value(name) }, { "NoOfTimes", Value(count) } });

    reply["processesKilledOnQVTStart"] = stringArray(killedOnStart);
    reply["processesKilledByQVT"] = stringArray(killed);
    reply["processesHighDataSender"] = Value(std::move(high));
    reply["processesTransferredLowData"] = Value(std::move(low));
    reply["whitelistedProcessesDataTransfers"] = Value(std::move(whitelisted));
    reply["renamedProcessesKilledByQVT"] = Value(Value::Array {});
    reply["killedProcessesCount"] = Value(std::move(counts));
}

void QVTExamPageService::addMachineInfoToReply(Value::Dictionary& reply)
{
    reply["qvtVersion"]
        = Value(MyGlobals::sharedMyGlobals().infoValueForKey("CFBundleShortVersionString").value_or(""));
    reply["MachineGUID"] = Value(hardwareUUID());
    reply["MonitorCount"] = Value(QVTSystemInfo::screenCount());
    reply["BatteryAvailable"] = Value(hasBattery());
    reply["OnLineMacAddress"] = Value(QVTSystemInfo::onlineMacAddress());
    reply["OfflineMacAddress"] = Value(QVTSystemInfo::offlineMacAddress());
    reply["SystemManufacturer"] = Value(QVTSystemInfo::systemManufacturer());
    reply["SystemModel"] = Value(QVTSystemInfo::systemModel());
    reply["SystemType"] = Value(QVTSystemInfo::systemType());
    reply["SystemDrive"] = Value(QVTSystemInfo::systemDrive());
    reply["SystemDirectory"] = Value(QVTSystemInfo::systemDirectory());
    reply["OSCaption"] = Value(QVTSystemInfo::osCaption());
    reply["ProcessorName"] = Value(QVTSystemInfo::processorName());
    reply["DisplayType"] = Value(QVTSystemInfo::displayType());
    reply["NumberOfLogicalProcessors"] = Value(std::to_string(QVTSystemInfo::numberOfLogicalProcessors()));
    reply["NumberOfProcessors"] = Value(std::to_string(QVTSystemInfo::numberOfProcessors()));
    reply["TotalPhysicalMemory"] = Value(std::to_string(QVTSystemInfo::totalPhysicalMemory()));
    reply["BuiltinCamera"] = Value(QVTSystemInfo::hasBuiltinCamera());
    reply["war"] = Value("NeverEnds");
}

void QVTExamPageService::addSessionInfoToReply(Value::Dictionary& reply)
{
    Value::Array statuses;
    for (const auto& status : QVTSessionState::watcherHealthStatuses())
        statuses.push_back(status.toValue());
    uint64_t changes = QVTSessionState::displayChangeCount() + QVTCameraGuard::cameraChangeCount();
    reply["DevicePluggingUnPluggingCountsDuringExam"] = Value(static_cast<int64_t>(std::min<uint64_t>(changes, INT64_MAX)));
    reply["blockedDomains"] = stringArray(QVTSessionState::blockedDomains());
    reply["qvtClosingReason"] = Value(QVTSessionState::closingReason());
    reply["exitQVTFromBrowser"] = Value(QVTSessionState::exitQVTFromBrowser());
    reply["watcherHealthStatuses"] = Value(std::move(statuses));
    reply["loggerIsWriterAlive"] = Value(QVTSessionState::loggerIsWriterAlive());
    reply["loggerQueueDepth"] = Value(static_cast<int64_t>(QVTSessionState::loggerQueueDepth()));
    reply["loggerSecondsSinceLastFlush"] = Value(QVTSessionState::loggerSecondsSinceLastFlush());
    reply["overallHealthy"] = Value(QVTSessionState::overallHealthy());
}

void QVTExamPageService::addWindowsOnlyFlagsToReply(Value::Dictionary& reply)
{
    reply["isSecondAppUp"] = Value(false);
    reply["isQvtOnLaptopOnlyenabled"] = Value(false);
    reply["isBlockMoreThanOneCameraEnabled"] = Value(QVTCameraGuard::blockMoreThanOneCameraEnabled());
    reply["isBlockObsCameraEnabled"] = Value(QVTCameraGuard::blockVirtualCameraEnabled());
    reply["isDNSFirewallEnabled"] = Value(false);
}

// static
std::string QVTExamPageService::hardwareUUID()
{
    return System::shared().facts().hardware().hardwareUUID;
}

// static
bool QVTExamPageService::hasBattery()
{
    auto sources = System::shared().powerSources().sources();
    return std::any_of(sources.begin(), sources.end(),
        [](const PowerSource& source) { return source.kind == PowerSource::Kind::InternalBattery; });
}

void QVTExamPageService::logSessionMetadata()
{
    Value report(highDataTransmittingProcessesReply(Value()));
    auto text = json::write(report, json::Style::Pretty, kMaximumRequestDepth + 4);
    if (!text)
        text = "(the report holds values JSON cannot carry)";
    DDLogInfo("WEBSOCKET PAYLOAD (final, before QVT exits):\n%s", text->c_str());
    bool running = isRunning();
    auto killed = monitor_.killedProcessNames();
    auto counts = monitor_.killCountsByProcessName();
    DDLogInfo("WEBSOCKET SUMMARY: exam page service %s on port %d, %zu process(es) traced, %zu killed",
        running ? "running" : "NOT running", static_cast<int>(port()), monitor_.dataTransferringProcesses().size(),
        killed.size());
    for (const auto& name : killed) {
        auto count = counts.find(name);
        DDLogInfo("WEBSOCKET SUMMARY: killed '%s' %lld time(s)", name.c_str(),
            static_cast<long long>(count == counts.end() ? 0 : count->second));
    }
}

void QVTExamPageService::setPortForTesting(std::optional<uint16_t> port)
{
    std::lock_guard lock(mutex_);
    portForTesting_ = port;
}

// static
void QVTExamPageService::resetForTesting()
{
    ClassState& s = classState();
    std::lock_guard lock(s.killedOnStartLock);
    s.processesKilledOnQVTStart.clear();
    s.startupPhaseActive = false;
    s.examPageHasConnected.store(false);
    s.requestLog.reset();
}

}
