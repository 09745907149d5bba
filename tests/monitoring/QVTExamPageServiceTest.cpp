#include "monitoring/QVTExamPageService.h"

#include "MonitoringTestSupport.h"
#include "global/QVTSessionState.h"
#include "monitoring/NSRunningApplicationQVT.h"
#include "monitoring/ProcessManager.h"
#include "monitoring/QVTCameraGuard.h"
#include "monitoring/QVTNetworkTrafficMonitor.h"
#include "monitoring/QVTSystemInfo.h"
#include "platform/core/Json.h"
#include "platform/headless/HeadlessDisplays.h"
#include "platform/runtime/ForeignInputLog.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

const std::string kPeersDir = std::string(LORVANE_SOURCE_DIR) + "/tests/monitoring/peers";

// Whether two JSON values are the same: numbers by their value (JSON does not
// tell 0 from 0.0), everything else exactly.
bool sameJson(const Value& a, const Value& b, std::string* where, const std::string& path = "")
{
    if (a.isNumber() && b.isNumber() && !a.isBoolean() && !b.isBoolean()) {
        if (std::abs(a.doubleValue() - b.doubleValue()) <= 1e-6)
            return true;
    } else if (a.isArray() && b.isArray() && a.asArray().size() == b.asArray().size()) {
        for (size_t i = 0; i < a.asArray().size(); ++i) {
            if (!sameJson(a.asArray()[i], b.asArray()[i], where, path + "[" + std::to_string(i) + "]"))
                return false;
        }
        return true;
    } else if (a.isDictionary() && b.isDictionary() && a.asDictionary().size() == b.asDictionary().size()) {
        for (const auto& [key, value] : a.asDictionary()) {
            const Value* other = b.find(key);
            if (!other) {
                *where = path + "." + key + " missing";
                return false;
            }
            if (!sameJson(value, *other, where, path + "." + key))
                return false;
        }
        return true;
    } else if (a == b) {
        return true;
    }
    *where = path + ": " + json::write(a).value_or("?") + " vs " + json::write(b).value_or("?");
    return false;
}

// A request as the client scripts take it: the text and how long to wait for a reply.
struct Request {
    std::string text;
    double wait = 10;
};

class QVTExamPageServiceTest : public testing_support::MonitoringTest {
protected:
    void SetUp() override
    {
        MonitoringTest::SetUp();
        QVTExamPageService::resetForTesting();
        QVTSystemInfo::resetForTesting();
        QVTCameraGuard::resetForTesting();
        monitor = std::make_unique<QVTNetworkTrafficMonitor>(processManager);
        service = std::make_shared<QVTExamPageService>(*monitor);
        service->setPortForTesting(0);
    }
    void TearDown() override
    {
        service->stop();
        service.reset();
        monitor.reset();
        runtime().runUntilIdle();
        QVTSystemInfo::resetForTesting();
        QVTCameraGuard::resetForTesting();
        QVTExamPageService::resetForTesting();
        MonitoringTest::TearDown();
    }

    // The session as the reports should show it: traffic below, at and above
    // the threshold, an exempt helper, kills at start-up and by the monitor,
    // displays, a battery, the session state's records.
    void prepareSession()
    {
        setSetting("minimumBytesDataTransmissionToCheckSuspiciousProcess", 1000);
        setSetting("blockObsCamera", false);
        int32_t loud = addProcess("/home/kim/bin/loud");
        int32_t exact = addProcess("/home/kim/bin/exact");
        int32_t helper = addProcess("/usr/libexec/xdg-document-portal");
        monitor->startMonitoring();
        runtime().advanceBy(1ms);
        machine().processTraffic().addTraffic(loud, "/home/kim/bin/loud", 400, 800);
        machine().processTraffic().addTraffic(exact, "/home/kim/bin/exact", 400, 600);
        machine().processTraffic().addTraffic(helper, "/usr/libexec/xdg-document-portal", 5000, 5000);
        runtime().advanceBy(20s);

        QVTExamPageService::setStartupPhaseActive(true);
        QVTExamPageService::recordProcessKilledOnQVTStart("Zoom");
        QVTExamPageService::recordProcessKilledOnQVTStart("Zoom");
        QVTExamPageService::recordProcessKilledOnQVTStart("");
        QVTExamPageService::recordProcessKilledOnQVTStart("loud");
        QVTExamPageService::setStartupPhaseActive(false);
        QVTExamPageService::recordProcessKilledOnQVTStart("late");

        displays.connectDisplay({ .builtin = true });
        displays.connectDisplay({});
        runtime().runUntilIdle();
        QVTSystemInfo::observeDisplays(displays);
        machine().powerSources().setSources({ { .name = "BAT0", .kind = PowerSource::Kind::InternalBattery, .present = true } });

        QVTSessionState::setClosingReason("Quit URL");
        QVTSessionState::recordBlockedURL("https://blocked.test/page");
        QVTSessionState::registerEventDrivenWatcher("NewProcessStartUpWatchDog");
        runtime().advanceBy(2s);
    }

    int32_t addProcess(const std::string& path)
    {
        return machine().processes().addProcess({ .executablePath = path, .parentPid = 1 });
    }

    void startService()
    {
        service->start();
        ASSERT_TRUE(service->isRunning());
        port = service->port();
    }

    // Runs a client script with these requests, keeping the virtual runtime
    // (where the server's queue lives) turning meanwhile; the replies, one per
    // request (null: none came).
    std::vector<std::optional<std::string>> exchange(const std::string& client, const std::vector<Request>& requests)
    {
        Value::Array list;
        for (const auto& request : requests)
            list.push_back(Value(Value::Dictionary { { "text", Value(request.text) }, { "wait", Value(request.wait) } }));
        std::ofstream(folder.path("requests.json")) << *json::write(Value(list));
        std::filesystem::remove(folder.path("replies.json"));
        std::string command = client + " " + std::to_string(port) + " '" + folder.path("requests.json") + "' '"
            + folder.path("replies.json") + "' 2>&1";
        std::atomic<bool> done { false };
        std::string output;
        int status = -1;
        std::thread runner([&] {
            if (FILE* pipe = ::popen(command.c_str(), "r")) {
                char buffer[4096];
                size_t count;
                while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
                    output.append(buffer, count);
                status = ::pclose(pipe);
            }
            done = true;
        });
        auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            runtime().runUntilIdle();
            std::this_thread::sleep_for(1ms);
        }
        runner.join();
        EXPECT_EQ(status, 0) << output;
        std::vector<std::optional<std::string>> replies;
        auto parsed = json::parse(testing::TemporaryFolder::read(folder.path("replies.json")));
        if (!parsed || !parsed->isArray()) {
            ADD_FAILURE() << "no replies: " << output;
            return replies;
        }
        for (const auto& reply : parsed->asArray())
            replies.push_back(reply.isString() ? std::optional<std::string>(reply.asString()) : std::nullopt);
        EXPECT_EQ(replies.size(), requests.size());
        return replies;
    }

    std::string python() { return "/usr/bin/python3 '" + kPeersDir + "/exam_page_client.py'"; }
    std::string node() { return "NODE_PATH=/usr/share/nodejs /usr/bin/node '" + kPeersDir + "/exam_page_client.js'"; }

    // Machine information as the table gives it, from its sources.
    static Value::Dictionary machineInformation()
    {
        return {
            { "qvtVersion", Value(MyGlobals::sharedMyGlobals().infoValueForKey("CFBundleShortVersionString").value()) },
            { "MachineGUID", Value(System::shared().facts().hardware().hardwareUUID) },
            { "MonitorCount", Value(2) },
            { "BatteryAvailable", Value(true) },
            { "OnLineMacAddress", Value(QVTSystemInfo::onlineMacAddress()) },
            { "OfflineMacAddress", Value(QVTSystemInfo::offlineMacAddress()) },
            { "SystemManufacturer", Value("LENOVO") },
            { "SystemModel", Value("ThinkPad X1 Carbon Gen 9") },
            { "SystemType", Value("x64-based PC") },
            { "SystemDrive", Value("/") },
            { "SystemDirectory", Value("/usr") },
            { "OSCaption", Value("Debian GNU/Linux 12.0.0") },
            { "ProcessorName", Value("11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz") },
            { "DisplayType", Value("Built-in + External") },
            { "NumberOfLogicalProcessors", Value("8") },
            { "NumberOfProcessors", Value("1") },
            { "TotalPhysicalMemory", Value(std::to_string(16ull * 1024 * 1024 * 1024)) },
            { "BuiltinCamera", Value(QVTSystemInfo::hasBuiltinCamera()) },
            { "war", Value("NeverEnds") },
        };
    }

    static Value record(const char* name, const char* path, int64_t up, int64_t down)
    {
        return Value(Value::Dictionary { { "ProcessName", Value(name) }, { "FullPath", Value(path) },
            { "LastUploadedSize", Value(up) }, { "LastDownloadedSize", Value(down) }, { "TotalUploadSize", Value(up) },
            { "TotalDownloadSize", Value(down) } });
    }

    // The whole "HighDataTansmittingProcesses" reply as the tables give it.
    static Value::Dictionary highDataReply(const Value& opts)
    {
        Value::Dictionary reply = machineInformation();
        Value::Array statuses;
        for (const auto& status : QVTSessionState::watcherHealthStatuses())
            statuses.push_back(status.toValue());
        Value::Dictionary rest {
            { "Handler", Value("HighDataTansmittingProcesses") },
            { "Opts", opts },
            { "processesKilledOnQVTStart", Value(Value::Array { Value("Zoom"), Value("loud") }) },
            { "processesKilledByQVT", Value(Value::Array { Value("Zoom"), Value("loud") }) },
            { "processesHighDataSender", Value(Value::Array { record("loud", "/home/kim/bin/loud", 800, 400) }) },
            { "processesTransferredLowData", Value(Value::Array { record("exact", "/home/kim/bin/exact", 600, 400) }) },
            { "whitelistedProcessesDataTransfers",
                Value(Value::Array { record("xdg-document-portal", "/usr/libexec/xdg-document-portal", 5000, 5000) }) },
            { "renamedProcessesKilledByQVT", Value(Value::Array {}) },
            { "killedProcessesCount",
                Value(Value::Array { Value(Value::Dictionary { { "ProcessName", Value("loud") }, { "NoOfTimes", Value(1) } }) }) },
            { "DevicePluggingUnPluggingCountsDuringExam", Value(0) },
            { "blockedDomains", Value(Value::Array { Value("blocked.test") }) },
            { "qvtClosingReason", Value("Quit URL") },
            { "exitQVTFromBrowser", Value(false) },
            { "watcherHealthStatuses", Value(statuses) },
            { "loggerIsWriterAlive", Value(false) },
            { "loggerQueueDepth", Value(0) },
            { "loggerSecondsSinceLastFlush", Value(0.0) },
            { "overallHealthy", Value(true) },
            { "isSecondAppUp", Value(false) },
            { "isQvtOnLaptopOnlyenabled", Value(false) },
            { "isBlockMoreThanOneCameraEnabled", Value(true) },
            { "isBlockObsCameraEnabled", Value(false) },
            { "isDNSFirewallEnabled", Value(false) },
        };
        reply.merge(rest);
        return reply;
    }

    static void expectReply(const std::optional<std::string>& reply, const Value::Dictionary& expected)
    {
        ASSERT_TRUE(reply) << "no reply";
        auto parsed = json::parse(*reply, 1000);
        ASSERT_TRUE(parsed) << *reply;
        std::string where;
        EXPECT_TRUE(sameJson(*parsed, Value(expected), &where)) << where;
    }

    void checkEveryHandler(const std::string& client)
    {
        prepareSession();
        startService();
        Value opts(Value::Dictionary { { "page", Value("exam/1") }, { "n", Value(Value::Array { Value(1), Value(2.5), Value() }) } });
        std::string optsText = *json::write(opts);
        auto replies = exchange(client,
            {
                { R"({"Handler":"HighDataTansmittingProcesses","Opts":)" + optsText + "}" },
                { R"({"Handler":"HighDataTansmittingProcesses"})" },
                { R"({"Handler":"QVTVersion","Opts":"v"})" },
                { R"({"Handler":"MacAddress"})" },
                { R"({"Handler":"HighDataTransmittingProcesses","Opts":7})" },
                { R"({"Handler":"macaddress"})" },
                { R"({"Handler":"ZWReadyCheck","Opts":{"u":"QUJD","h":"abc"}})" },
            });
        ASSERT_EQ(replies.size(), 7u);
        expectReply(replies[0], highDataReply(opts));
        expectReply(replies[1], highDataReply(Value()));
        Value::Dictionary version = machineInformation();
        version["Handler"] = Value("QVTVersion");
        version["Opts"] = Value("v");
        expectReply(replies[2], version);
        Value::Dictionary mac = machineInformation();
        mac["Handler"] = Value("MacAddress");
        mac["Opts"] = Value();
        expectReply(replies[3], mac);
        expectReply(replies[4],
            { { "Handler", Value("HighDataTransmittingProcesses") }, { "Opts", Value(7) }, { "unsupportedOnMacOS", Value(true) } });
        expectReply(replies[5], { { "Handler", Value("macaddress") }, { "Opts", Value() }, { "unsupportedOnMacOS", Value(true) } });
        // The ready check answers later, without the request's options.
        expectReply(replies[6],
            { { "Handler", Value("ZWReadyCheck") },
                { "Opts", Value(Value::Dictionary { { "status", Value("failed") }, { "error", Value("bad_request") }, { "exitCode", Value() } }) } });
        EXPECT_TRUE(QVTExamPageService::examPageHasConnected());
        // The closing reason was logged once, however often the page asked.
        EXPECT_EQ(countLogged("Exam page collected the closing reason: Quit URL"), 1u);
        EXPECT_EQ(countLogged("Exam page requested handler 'HighDataTransmittingProcesses', which macOS QVT does not implement"), 1u);
    }

    ProcessManager processManager;
    std::unique_ptr<QVTNetworkTrafficMonitor> monitor;
    std::shared_ptr<QVTExamPageService> service;
    HeadlessDisplays displays { runtime_.runtime() };
    testing::TemporaryFolder folder { "exam-page" };
    uint16_t port = 0;
};

TEST_F(QVTExamPageServiceTest, EveryHandlerAnswersAsTheTablesGiveThroughPython)
{
    checkEveryHandler(python());
}

TEST_F(QVTExamPageServiceTest, EveryHandlerAnswersAsTheTablesGiveThroughNode)
{
    checkEveryHandler(node());
}

TEST_F(QVTExamPageServiceTest, HostileRequestsGetNoReplyOrTheirErrorAndTheServiceKeepsServing)
{
    startService();
    std::string deep = R"({"Handler":"MacAddress","Opts":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::string justDeepEnough = R"({"Handler":"Echo","Opts":)" + std::string(62, '[') + std::string(62, ']') + "}";
    std::string tooDeep = R"({"Handler":"Echo","Opts":)" + std::string(64, '[') + std::string(64, ']') + "}";
    std::string prefix = R"({"Handler":"Echo","Opts":")";
    std::string long1MiB = prefix + std::string(1048576 - prefix.size() - 2, 'a') + "\"}";
    std::string notJson1MiB(1048576, '{');
    struct Case {
        const char* name;
        std::string text;
        std::optional<Value::Dictionary> reply; // nullopt: no reply
        double wait = 0.5;
    } const kCases[] = {
        { "not JSON", "Handler: MacAddress", std::nullopt },
        { "a JSON array", R"([{"Handler":"MacAddress"}])", std::nullopt },
        { "a JSON string", R"("MacAddress")", std::nullopt },
        { "no Handler", R"({"Opts":{}})", std::nullopt },
        { "an empty Handler", R"({"Handler":""})", std::nullopt },
        { "a number as Handler", R"({"Handler":5})", std::nullopt },
        { "nested 100,000 levels", deep, std::nullopt },
        { "nested one level too deep", tooDeep, std::nullopt },
        { "1 MiB that is not JSON", notJson1MiB, std::nullopt },
        { "nested as deep as allowed",
            justDeepEnough, Value::Dictionary { { "Handler", Value("Echo") }, { "Opts", *json::parse(std::string(62, '[') + std::string(62, ']')) },
                                { "unsupportedOnMacOS", Value(true) } },
            10 },
        { "1 MiB long", long1MiB,
            Value::Dictionary { { "Handler", Value("Echo") }, { "Opts", Value(std::string(1048576 - prefix.size() - 2, 'a')) },
                { "unsupportedOnMacOS", Value(true) } },
            20 },
        { "ready check with a number", R"({"Handler":"ZWReadyCheck","Opts":5})",
            Value::Dictionary { { "Handler", Value("ZWReadyCheck") },
                { "Opts", Value(Value::Dictionary { { "status", Value("failed") }, { "error", Value("bad_request") }, { "exitCode", Value() } }) } },
            10 },
        { "ready check with a number as payload", R"({"Handler":"ZWReadyCheck","Opts":{"u":5}})",
            Value::Dictionary { { "Handler", Value("ZWReadyCheck") },
                { "Opts", Value(Value::Dictionary { { "status", Value("failed") }, { "error", Value("bad_request") }, { "exitCode", Value() } }) } },
            10 },
        { "ready check with a bad hash", R"({"Handler":"ZWReadyCheck","Opts":{"u":"AAAAAAAAAAA=","h":"abc"}})",
            Value::Dictionary { { "Handler", Value("ZWReadyCheck") },
                { "Opts", Value(Value::Dictionary { { "status", Value("failed") }, { "error", Value("bad_request") }, { "exitCode", Value() } }) } },
            10 },
        { "options of any kind are echoed", R"({"Handler":"Echo","Opts":[true,null,{"k":"\u0000"}]})",
            Value::Dictionary { { "Handler", Value("Echo") },
                { "Opts", Value(Value::Array { Value(true), Value(), Value(Value::Dictionary { { "k", Value(std::string(1, '\0')) } }) }) },
                { "unsupportedOnMacOS", Value(true) } },
            10 },
    };
    // First only the requests without a usable handler: the page has not connected.
    std::vector<Request> silent;
    for (const auto& c : kCases) {
        if (!c.reply)
            silent.push_back({ c.text, c.wait });
    }
    for (const auto& reply : exchange(python(), silent))
        EXPECT_FALSE(reply) << reply->substr(0, 200);
    EXPECT_FALSE(QVTExamPageService::examPageHasConnected());
    EXPECT_EQ(countLogged("Exam page request was not a JSON object"), 6u);
    EXPECT_EQ(countLogged("Exam page request had no usable Handler, ignoring it"), 3u);

    std::vector<Request> requests;
    for (const auto& c : kCases)
        requests.push_back({ c.text, c.wait });
    auto replies = exchange(python(), requests);
    ASSERT_EQ(replies.size(), std::size(kCases));
    for (size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(kCases[i].name);
        if (!kCases[i].reply)
            EXPECT_FALSE(replies[i]) << replies[i]->substr(0, 200);
        else
            expectReply(replies[i], *kCases[i].reply);
    }
    EXPECT_TRUE(QVTExamPageService::examPageHasConnected());
}

// Any local program can ask: what it sends reaches the log only as a bounded
// excerpt on a line of its own, and lines about requests only as their budget
// admits, the next admitted line telling how many were left out.
TEST_F(QVTExamPageServiceTest, RequestsReachTheLogAsBoundedExcerptsAtABoundedRate)
{
    std::string forged;
    while (forged.size() < 1048576 - 40)
        forged += "\\n2038-01-19 03:14:07 [Error] forged log line";
    const std::string request = R"({"Handler":")" + forged + R"("})";
    EXPECT_TRUE(service->replyToMessage(request, nullptr));
    const std::vector<std::string> lines = logged();
    for (const std::string& line : lines) {
        EXPECT_LT(line.size(), 2 * ForeignInputLog::kExcerptLength) << line.substr(0, 200);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line.substr(0, 200);
    }
    EXPECT_EQ(countLogged("Exam page service received: {\"Handler\":\"\\\\n2038"), 1u);
    EXPECT_EQ(countLogged("... (" + std::to_string(request.size()) + " bytes)"), 1u) << "the request, cut";
    EXPECT_EQ(countLogged(" bytes)"), 2u) << "the request and its handler, cut";
    EXPECT_EQ(countLogged("Exam page requested handler '\\n2038-01-19 03:14:07 [Error] forged log line"), 1u);

    for (int i = 0; i < 1000; ++i)
        (void)service->replyToMessage(R"({"Handler":"Flood"})", nullptr);
    EXPECT_EQ(countLogged("Exam page "), ForeignInputLog::kBurstLines);
    runtime().advanceBy(ForeignInputLog::kLineInterval);
    (void)service->replyToMessage(R"({"Handler":"MacAddress"})", nullptr);
    EXPECT_EQ(countLogged("Exam page "), ForeignInputLog::kBurstLines + 1);
    EXPECT_EQ(countLogged("lines about other programs' input left out before this one]"), 1u);
}

TEST_F(QVTExamPageServiceTest, FinalReportAtQuit)
{
    prepareSession();
    startService();
    service->logSessionMetadata();
    const std::string prefix = "WEBSOCKET PAYLOAD (final, before QVT exits):\n";
    std::optional<std::string> payload;
    for (const auto& line : logged()) {
        if (line.rfind(prefix, 0) == 0)
            payload = line.substr(prefix.size());
    }
    ASSERT_TRUE(payload);
    EXPECT_NE(payload->find("\n  \""), std::string::npos) << "indented";
    auto parsed = json::parse(*payload, 1000);
    ASSERT_TRUE(parsed);
    std::string where;
    EXPECT_TRUE(sameJson(*parsed, Value(highDataReply(Value())), &where)) << where;
    EXPECT_EQ(countLogged("WEBSOCKET SUMMARY: exam page service running on port " + std::to_string(port)
                  + ", 2 process(es) traced, 1 killed"),
        1u);
    EXPECT_EQ(countLogged("WEBSOCKET SUMMARY: killed 'loud' 1 time(s)"), 1u);

    service->stop();
    service->logSessionMetadata();
    EXPECT_EQ(countLogged("WEBSOCKET SUMMARY: exam page service NOT running on port 0, 2 process(es) traced, 1 killed"), 1u);
}

TEST_F(QVTExamPageServiceTest, PortSettingAndSwitch)
{
    struct Case {
        int64_t setting;
        uint16_t port;
    } const kCases[] = { { 0, 8706 }, { -1, 8706 }, { 70000, 8706 }, { 65536, 8706 }, { 9000, 9000 }, { 1, 1 }, { 65535, 65535 } };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(QVTExamPageService::portForSetting(c.setting), c.port);
    }
    setSetting("disableExamPageService", true);
    service->start();
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(countLogged("Exam page service is switched off in settings"), 1u);

    // A port someone else holds: the exam goes on without the service.
    setSetting("disableExamPageService", false);
    startService();
    auto second = std::make_shared<QVTExamPageService>(*monitor);
    second->setPortForTesting(port);
    second->start();
    EXPECT_FALSE(second->isRunning());
    EXPECT_EQ(countLogged("Exam page service could not start on port " + std::to_string(port) + ", continuing without it"), 1u);
}

TEST_F(QVTExamPageServiceTest, ForcedKillsDuringStartUpAreRecordedOnce)
{
    int32_t zoom = addProcess("/opt/zoom/zoom");
    int32_t later = addProcess("/opt/zoom/zoom");
    RunningApplication application;
    application.processIdentifier = zoom;
    application.executablePath = "/opt/zoom/zoom";
    application.localizedName = "Zoom";
    QVTExamPageService::setStartupPhaseActive(true);
    EXPECT_EQ(NSRunningApplicationQVT::kill(application), 0);
    QVTExamPageService::setStartupPhaseActive(false);
    application.processIdentifier = later;
    application.localizedName = "Zoom Later";
    EXPECT_EQ(NSRunningApplicationQVT::kill(application), 0);
    EXPECT_EQ(QVTExamPageService::processesKilledOnQVTStart(), Names { "Zoom" });
    EXPECT_EQ(countLogged("Recorded 'Zoom' as killed on QVT start"), 1u);
}

}
}
