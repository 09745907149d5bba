// Round-trip latency and messages per second of the WebSocket server on
// loopback, beside a websocketpp echo server, both driven by the same raw
// blocking C++ client. Prints the ratios at the end.

#include "PeerEchoServer.h"
#include "RecordingReporter.h"
#include "global/MyGlobals.h"
#include "monitoring/QVTWebSocketServer.h"
#include "monitoring/QVTWebSocketServerDelegate.h"
#include "support/WebSocketTestClient.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace lorvane;
using testing_support::WebSocketTestClient;

namespace {

constexpr int kBatch = 100;

class Echo : public QVTWebSocketServerDelegate {
public:
    std::optional<std::string> webSocketServer(QVTWebSocketServer&, const std::string& replyToMessage) override
    {
        return replyToMessage;
    }
};

struct Servers {
    Servers()
    {
        // No log lines in the measurement: only errors pass.
        MyGlobals::sharedMyGlobals().setLogLevel(MyGlobals::kLogFlagError);
        ours = QVTWebSocketServer::create();
        ours->setDelegate(echo);
        if (!ours->startOnPort(0))
            std::abort();
    }
    std::shared_ptr<Echo> echo = std::make_shared<Echo>();
    std::shared_ptr<QVTWebSocketServer> ours;
    bench::PeerEchoServer peer;
};

Servers& servers()
{
    static Servers instance;
    return instance;
}

uint16_t portOf(int64_t which)
{
    return which == 0 ? servers().ours->port() : servers().peer.port();
}

// One message at a time: send, wait for the echo.
void round_trip(benchmark::State& state, int64_t which, size_t size)
{
    WebSocketTestClient client;
    if (!client.open(portOf(which))) {
        state.SkipWithError("could not connect");
        return;
    }
    std::string text(size, 'm');
    auto frame = testing_support::textFrame(text);
    for (auto _ : state) {
        client.sendBytes(frame);
        auto reply = client.readFrame();
        if (!reply || reply->payload.size() != size) {
            state.SkipWithError("lost a reply");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Batches of messages sent back to back, then their echoes read.
void pipelined(benchmark::State& state, int64_t which)
{
    WebSocketTestClient client;
    if (!client.open(portOf(which))) {
        state.SkipWithError("could not connect");
        return;
    }
    testing_support::Bytes batch;
    for (int i = 0; i < kBatch; ++i) {
        auto frame = testing_support::textFrame(std::string(100, static_cast<char>('a' + i % 26)));
        batch.insert(batch.end(), frame.begin(), frame.end());
    }
    for (auto _ : state) {
        client.sendBytes(batch);
        for (int i = 0; i < kBatch; ++i) {
            if (!client.readFrame()) {
                state.SkipWithError("lost a reply");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

const char* const kNames[] = { "lorvane", "websocketpp" };

}

int main(int argc, char** argv)
{
    for (int64_t which : { 0, 1 }) {
        std::string name = kNames[which];
        benchmark::RegisterBenchmark((name + "/round_trip_100B").c_str(), round_trip, which, size_t(100))->UseRealTime();
        benchmark::RegisterBenchmark((name + "/round_trip_64KiB").c_str(), round_trip, which, size_t(65536))->UseRealTime();
        benchmark::RegisterBenchmark((name + "/pipelined_100B").c_str(), pipelined, which)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* test : { "round_trip_100B", "round_trip_64KiB", "pipelined_100B" }) {
        bool batched = std::string(test).rfind("pipelined", 0) == 0;
        reporter.printRatio(std::string("WebSocket ") + test + " vs websocketpp", std::string("lorvane/") + test + "/real_time",
            std::string("websocketpp/") + test + "/real_time", "us/msg", batched ? 1e-3 / kBatch : 1e-3);
    }
    benchmark::Shutdown();
    return 0;
}
