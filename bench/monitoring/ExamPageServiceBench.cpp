// Request/reply latency of the exam page service on loopback: a
// machine-information request ("MacAddress") and "HighDataTansmittingProcesses"
// with 500 traffic records and the usual watchers, each beside a bare echo of
// a message of the same length on the same WebSocket server, driven by the
// same raw blocking C++ client. Prints the ratios at the end.
//
// The machine is the headless one (fixed facts; 500 processes whose traffic
// the monitor sampled once on a virtual clock), so that the figures measure
// the service and not the machine's /proc or /sys.

#include "RecordingReporter.h"
#include "global/MyGlobals.h"
#include "global/QVTSessionState.h"
#include "monitoring/ProcessManager.h"
#include "monitoring/QVTExamPageService.h"
#include "monitoring/QVTNetworkTrafficMonitor.h"
#include "monitoring/QVTWebSocketServer.h"
#include "monitoring/QVTWebSocketServerDelegate.h"
#include "platform/core/Paths.h"
#include "platform/headless/HeadlessSystem.h"
#include "platform/runtime/VirtualRuntime.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "support/WebSocketTestClient.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace lorvane;
using testing_support::WebSocketTestClient;

namespace {

constexpr int kTrafficRecords = 500;
const std::string kMachineInformation = R"({"Handler":"MacAddress","Opts":{"page":"bench"}})";
const std::string kHighData = R"({"Handler":"HighDataTansmittingProcesses","Opts":{"page":"bench"}})";

// The exam page service, except that a message starting with "echo " comes
// straight back: the bare echo on the same server.
class EchoOrService : public QVTWebSocketServerDelegate {
public:
    explicit EchoOrService(QVTExamPageService& service)
        : service_(service)
    {
    }
    std::optional<std::string> webSocketServer(QVTWebSocketServer& server, const std::string& message) override
    {
        return webSocketServerWithResponder(server, message, nullptr);
    }
    std::optional<std::string> webSocketServerWithResponder(QVTWebSocketServer&, const std::string& message,
        const std::shared_ptr<QVTWebSocketResponder>& responder) override
    {
        if (message.rfind("echo ", 0) == 0)
            return message;
        return service_.replyToMessage(message, responder);
    }

private:
    QVTExamPageService& service_;
};

struct World {
    World()
    {
        char pattern[] = "/tmp/exam-page-bench-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        folder = pattern;
        Paths::setRootForTesting(folder);
        auto& store = QVTEncryptedUserDefaults::standardUserDefaults();
        store.setUserDefaultsPrivate(true);
        store.storeQVTDictionary(Value::Dictionary {});
        System::install(&system);
        // No log lines in the measurement: only errors pass (after the settings, which set the level).
        MyGlobals::sharedMyGlobals().setLogLevel(MyGlobals::kLogFlagError);

        // 500 processes sampled once on the virtual clock; the monitor's
        // snapshots are read under its lock from any thread afterwards.
        Runtime* previous = Runtime::install(&virtualRuntime);
        monitor = std::make_unique<QVTNetworkTrafficMonitor>(processManager);
        std::vector<int32_t> pids;
        for (int i = 0; i < kTrafficRecords; ++i) {
            HeadlessProcesses::SimulatedProcess process;
            process.executablePath = "/home/kim/bin/p" + std::to_string(i);
            pids.push_back(system.processes().addProcess(process));
        }
        monitor->startMonitoring();
        virtualRuntime.advanceBy(std::chrono::milliseconds(1));
        for (int i = 0; i < kTrafficRecords; ++i)
            system.processTraffic().addTraffic(
                pids[i], "/home/kim/bin/p" + std::to_string(i), 100 + 97 * i, 50 + 89 * i);
        virtualRuntime.advanceBy(std::chrono::seconds(20));
        monitor->stopMonitoring();
        virtualRuntime.runUntilIdle();
        Runtime::install(previous);
        if (monitor->dataTransferringProcesses().size() != kTrafficRecords)
            std::abort();

        for (const char* name : { "ProcessWatchDog", "CameraWatchDog", "HighDataSendingWatchDog" })
            QVTSessionState::registerPeriodicWatcher(name, 5);
        for (const char* name : { "NewProcessStartUpWatchDog", "DisplayWatchDog" })
            QVTSessionState::registerEventDrivenWatcher(name);

        service = std::make_shared<QVTExamPageService>(*monitor);
        delegate = std::make_shared<EchoOrService>(*service);
        server = QVTWebSocketServer::create();
        server->setDelegate(delegate);
        if (!server->startOnPort(0))
            std::abort();
    }
    ~World()
    {
        server->stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
    HeadlessSystem system;
    VirtualRuntime virtualRuntime;
    ProcessManager processManager;
    std::unique_ptr<QVTNetworkTrafficMonitor> monitor;
    std::shared_ptr<QVTExamPageService> service;
    std::shared_ptr<EchoOrService> delegate;
    std::shared_ptr<QVTWebSocketServer> server;
};

World& world()
{
    static World instance;
    return instance;
}

// One request at a time: send, wait for the reply.
void request_reply(benchmark::State& state, std::string message)
{
    WebSocketTestClient client;
    if (!client.open(world().server->port())) {
        state.SkipWithError("could not connect");
        return;
    }
    auto frame = testing_support::textFrame(message);
    size_t replyBytes = 0;
    for (auto _ : state) {
        client.sendBytes(frame);
        auto reply = client.readFrame();
        if (!reply || reply->payload.empty()) {
            state.SkipWithError("lost a reply");
            return;
        }
        replyBytes = reply->payload.size();
    }
    state.counters["reply_bytes"] = static_cast<double>(replyBytes);
    state.SetItemsProcessed(state.iterations());
}

std::string echoOfLength(size_t length)
{
    return "echo " + std::string(length - 5, 'e');
}

}

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("machine_information/service", request_reply, kMachineInformation)->UseRealTime();
    benchmark::RegisterBenchmark("machine_information/echo", request_reply, echoOfLength(kMachineInformation.size()))
        ->UseRealTime();
    benchmark::RegisterBenchmark("high_data_500_records/service", request_reply, kHighData)->UseRealTime();
    benchmark::RegisterBenchmark("high_data_500_records/echo", request_reply, echoOfLength(kHighData.size()))
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    world();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* test : { "machine_information", "high_data_500_records" }) {
        auto ours = reporter.time(std::string(test) + "/service/real_time");
        auto peer = reporter.time(std::string(test) + "/echo/real_time");
        if (!ours || !peer)
            continue;
        std::printf("%-22s service %.1f us per request/reply, bare echo %.1f us: ratio %.2f\n", test, *ours / 1000,
            *peer / 1000, *ours / *peer);
    }
    benchmark::Shutdown();
    return 0;
}
