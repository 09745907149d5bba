// Loading a page of 50 sub-resources in the web engine (Qt WebEngine,
// offscreen) from a loopback server (tests/browser/interception/server.py),
// each engine in a process of its own, started with the proxy switches the
// program uses:
//   direct             https: the engine connects to the server itself (the peer);
//   pass_through       https through the proxy, not registered;
//   intercepting       https through the proxy with the interception layer
//                      registered (the server's key pinned);
//   http_direct        plain http: the engine connects to the server itself
//                      (the peer of the next);
//   http_pass_through  plain http through the proxy, which reads and forwards
//                      each request and answer, its policy asked about each.
// Each child loads the page 20 times with new URLs (nothing cached), each
// load timed from load() to loadFinished; a repetition counts the median of
// its child's loads, so that a moment of load on a busy machine does not
// decide it. Prints "name: ours X, peer Y, ratio R" lines at the end, the
// added latency per request, and the machine's load average before and after.

#include "browser/CustomHTTPProtocol.h"
#include "browser/InterceptionTestSupport.h"
#include "browser/HTTPSInterceptionLayer.h"
#include "browser/QVTServerTrustPolicy.h"
#include "platform/core/Base64.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/InterceptionAuthority.h"
#include "platform/net/InterceptingProxy.h"
#include "platform/runtime/Runtime.h"

#include "RecordingReporter.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace lorvane;

namespace {

constexpr int kLoads = 20;
constexpr int kSubResources = 50;

std::string gProgram;
std::string gFolder;
int gServerPort = 0;
int gPlainServerPort = 0;

// What the program's proxy asks about every request: here everything passes.
class PassingPolicy final : public ProxyRequestPolicy {
public:
    bool allowsRequest(const std::string&) override { return true; }
    bool allowsTunnel(const std::string&, int) override { return true; }
};

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The server's key hash as the engine takes it (Base64 SHA-256 of the SPKI).
std::string serverKeyHash()
{
    const std::string der = gFolder + "/spki.der";
    if (!run("openssl x509 -in '" + gFolder + "/server.pem' -pubkey -noout | openssl pkey -pubin -outform der -out '" + der + "'"))
        return {};
    const std::string bytes = read(der);
    return base64::encode(sha256(Data(bytes.begin(), bytes.end())));
}

// A child: loads the page kLoads times and prints each load's milliseconds.
int runChild(int argc, char** argv, const std::string& mode)
{
    const bool plain = mode.starts_with("http_");
    const int port = plain ? gPlainServerPort : gServerPort;
    const std::string host = "exam.test:" + std::to_string(port);
    const std::vector<std::string> overrides = { host + ":127.0.0.1" };
    // The delegate outlives the layer, which asks it about every handshake.
    testing_support::PinningDelegate delegate;
    std::unique_ptr<InterceptingProxy> proxy;
    std::unique_ptr<HTTPSInterceptionLayer> layer;
    // The server's own key is accepted where the engine meets the server itself.
    std::string flags = "--ignore-certificate-errors-spki-list=" + serverKeyHash();
    std::vector<std::string> engineArguments = { argv[0] };
    // Loopback hosts skip the proxy: the direct engine is sent to the
    // server's address, the others to its name, which the proxy resolves.
    const std::string scheme = plain ? "http://" : "https://";
    std::string origin = scheme + host;
    if (mode == "direct" || mode == "http_direct") {
        origin = scheme + "127.0.0.1:" + std::to_string(port);
    } else {
        Error error;
        proxy = InterceptingProxy::create(InterceptionAuthority::create(&error), { .resolveOverrides = overrides }, &error);
        proxy->setRequestPolicy(std::make_shared<PassingPolicy>());
        layer = HTTPSInterceptionLayer::create(*proxy, { .resolveOverrides = overrides }, &error);
        CustomHTTPProtocol::installLayer(layer.get());
        if (mode == "intercepting") {
            Error parseError;
            const std::string der = read(gFolder + "/server.der");
            QVTServerTrustPolicy::Snapshot snapshot;
            snapshot.pinEmbeddedCertificates = true;
            snapshot.tlsCerts = { X509Certificate::parse(Data(der.begin(), der.end()), &parseError) };
            delegate.policy = std::make_shared<QVTServerTrustPolicy>(snapshot, [] { return Runtime::shared().wallNow(); });
            CustomHTTPProtocol::setDelegate(&delegate);
            if (!CustomHTTPProtocol::start())
                return 1;
        }
        flags += "," + proxy->authority().leafKeySpkiSha256Base64() + " --proxy-server=127.0.0.1:"
            + std::to_string(proxy->port()) + " --proxy-bypass-list=<-loopback>";
    }
    if (geteuid() == 0)
        flags += " --no-sandbox";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<char*> qtArguments;
    for (std::string& argument : engineArguments)
        qtArguments.push_back(argument.data());
    int qtArgc = static_cast<int>(qtArguments.size());
    qtArguments.push_back(nullptr);
    (void)argc;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(qtArgc, qtArguments.data());
    int failures = 0;
    {
        QWebEngineProfile profile;
        QWebEnginePage page(&profile);
        for (int load = 0; load <= kLoads; ++load) {
            QEventLoop loop;
            bool ok = false;
            QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, [&](bool finished) {
                ok = finished;
                loop.quit();
            });
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            const auto start = std::chrono::steady_clock::now();
            page.load(QUrl(QString::fromStdString(origin + "/bench?" + std::to_string(load))));
            loop.exec();
            const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!ok) {
                ++failures;
                std::fprintf(stderr, "load %d failed\n", load);
            }
            // The first load opens the connections: not counted.
            if (load > 0)
                std::printf("%f\n", milliseconds);
        }
    }
    CustomHTTPProtocol::installLayer(nullptr);
    CustomHTTPProtocol::setDelegate(nullptr);
    return failures == 0 ? 0 : 1;
}

// Runs a child of `mode` and reads its load times.
std::vector<double> childTimes(const std::string& mode)
{
    const std::string command = "'" + gProgram + "' --child " + mode + " " + std::to_string(gServerPort) + " "
        + std::to_string(gPlainServerPort) + " '" + gFolder + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<double> times;
    double value;
    while (pipe && std::fscanf(pipe, "%lf", &value) == 1)
        times.push_back(value);
    if (pipe && ::pclose(pipe) != 0)
        times.clear();
    return times;
}

void loadPage(benchmark::State& state, const std::string& mode)
{
    const std::vector<double> times = childTimes(mode);
    if (times.size() != static_cast<size_t>(kLoads)) {
        state.SkipWithError("the engine did not load the page every time");
        return;
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (auto _ : state)
        state.SetIterationTime(median / 1000);
}

std::unique_ptr<testing_support::ServerProcess> gServer;
std::unique_ptr<testing_support::ServerProcess> gPlainServer;

std::string loadAverage()
{
    std::istringstream text(read("/proc/loadavg"));
    std::string one, five, fifteen;
    text >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

bool startServer()
{
    if (!run("cd '" + gFolder + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key "
             "-out server.pem -subj /CN=exam.test -days 2 -addext subjectAltName=DNS:exam.test 2>/dev/null"
             " && openssl x509 -in server.pem -outform der -out server.der"))
        return false;
    gServer = testing_support::startInterceptionServer(gFolder + "/server.pem", gFolder + "/server.key");
    gServerPort = gServer->port();
    gPlainServer = std::make_unique<testing_support::ServerProcess>(std::vector<std::string> { "/usr/bin/python3",
        std::string(LORVANE_SOURCE_DIR) + "/tests/browser/interception/server.py" });
    gPlainServerPort = gPlainServer->port();
    return gServerPort > 0 && gPlainServerPort > 0;
}

}

int main(int argc, char** argv)
{
    gProgram = std::filesystem::absolute(argv[0]).string();
    if (argc == 6 && std::string(argv[1]) == "--child") {
        gServerPort = std::atoi(argv[3]);
        gPlainServerPort = std::atoi(argv[4]);
        gFolder = argv[5];
        return runChild(argc, argv, argv[2]);
    }
    char folder[] = "/tmp/bench-interception-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    gFolder = folder;
    if (!startServer()) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    for (const char* mode : { "direct", "pass_through", "intercepting", "http_direct", "http_pass_through" }) {
        benchmark::RegisterBenchmark((std::string("page_of_50_subresources/") + mode).c_str(),
            [mode](benchmark::State& state) { loadPage(state, mode); })
            ->Iterations(kLoads)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    const std::string loadBefore = loadAverage();
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto time = [&](const std::string& mode) {
        return reporter.time("page_of_50_subresources/" + mode + "/iterations:20/manual_time");
    };
    const std::pair<const char*, const char*> comparisons[]
        = { { "pass_through", "direct" }, { "intercepting", "direct" }, { "http_pass_through", "http_direct" } };
    for (const auto& [mode, peer] : comparisons) {
        const std::optional<double> ours = time(mode);
        const std::optional<double> direct = time(peer);
        if (ours && direct) {
            std::printf("page of 50 sub-resources, %s: ours %.1f ms, peer %.1f ms, ratio %.2f; added per request %.2f ms\n",
                mode, *ours, *direct, *ours / *direct, (*ours - *direct) / (kSubResources + 1));
        }
    }
    std::printf("machine load (1, 5, 15 minutes): before %s, after %s\n", loadBefore.c_str(), loadAverage().c_str());
    gServer.reset();
    gPlainServer.reset();
    std::filesystem::remove_all(gFolder);
    return 0;
}
