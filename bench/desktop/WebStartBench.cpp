// Cold start of the exam page: from the start of a process to the first page's
// load-finished, and the resident memory (PSS) of its process tree then.
// Two contenders, each a fresh process per iteration, loading the same page:
//   ours  the program's desktop start: DesktopApplication, the main page's
//         engine (DesktopMainEngine) initialized and a browser made in a
//         full-screen host window;
//   peer  a bare Qt WebEngine window (QApplication, QWebEngineView, load,
//         full screen).
// Both run offscreen (QT_QPA_PLATFORM=offscreen) and on an X display (under
// Xvfb with openbox: without a DISPLAY the program runs itself on a desktop
// of its own first). Prints "name: ours X, peer Y, ratio R" lines at the end.

#include "platform/desktop/DesktopApplication.h"
#include "platform/desktop/DesktopMainEngine.h"
#include "platform/web/EngineAppHooks.h"
#include "platform/web/EngineClient.h"

#include "RecordingReporter.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace lorvane;

namespace {

constexpr const char* kPage = "<!DOCTYPE html><html><head><title>Exam</title></head>"
                              "<body style=\"background:#3060c0;color:white;font:32px sans-serif\">"
                              "<h1>Exam</h1><p>Question 1 of 20</p><input type=\"text\"></body></html>";

constexpr int kIterations = 5;

std::string gProgram;
std::string gPageURL;
std::map<std::string, double> gPss;

// A child: tells its parent when the page has loaded, then waits until the
// parent closes its input.
void reportLoadedAndWait(QApplication& application)
{
    std::printf("loaded\n");
    std::fflush(stdout);
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            application.quit();
    });
}

class NoHooks final : public EngineAppHooks {
public:
    void onBeforeCommandLineProcessing(const std::string&, EngineCommandLine&) override { }
    void onWebKitInitialized(ExtensionRegistrar&) override { }
    void onContextCreated(EngineBrowser, EngineFrame, ScriptContext&) override { }
};

class QuietClient final : public EngineClient {
public:
    void onAfterCreated(EngineBrowser) override { }
    bool doClose(EngineBrowser) override { return false; }
    void onBeforeClose(EngineBrowser) override { }
    void onRenderProcessTerminated(EngineBrowser, const RenderProcessEnd&) override { }
    bool onBeforeBrowse(EngineBrowser, EngineFrame, const std::string&, bool) override { return false; }
    void onCertificateError(EngineBrowser, EngineFrame, const std::string&, const ServerTrustChallenge&,
        OnceReply<ServerTrustDecision>) override
    {
    }
    void onAuthenticationChallenge(EngineBrowser, const AuthenticationChallenge&, OnceReply<AuthenticationAnswer>) override { }
    bool onBeforePopup(EngineBrowser, EngineFrame, const std::string&) override { return true; }
    void onRequestMediaAccessPermission(
        EngineBrowser, EngineFrame, const std::string&, MediaPermissions, OnceReply<MediaPermissions>) override
    {
    }
    bool onBeforeResourceLoad(EngineBrowser, EngineFrame, const std::string&) override { return false; }
    bool onBeforeWorkerStart(EngineBrowser, EngineFrame, const std::string&) override { return false; }
    void onScriptAlert(EngineBrowser, const std::string&, const std::string&, OnceReply<void>) override { }
    void onScriptConfirm(EngineBrowser, const std::string&, const std::string&, OnceReply<bool>) override { }
    void onScriptPrompt(EngineBrowser, const std::string&, const std::string&, const std::string&,
        OnceReply<std::optional<std::string>>) override
    {
    }
    void onFileDialog(EngineBrowser, FileSelection, OnceReply<std::vector<std::string>>) override { }
    std::vector<ContextMenuItem> onBeforeContextMenu(EngineBrowser, std::vector<ContextMenuItem>) override { return {}; }
    void onPaste(EngineBrowser) override { }
};

int runOurs(int argc, char** argv, const std::string& url)
{
    Error error;
    std::unique_ptr<DesktopApplication> application = DesktopApplication::create(argc, argv, &error);
    if (!application) {
        std::fprintf(stderr, "%s\n", error.summary().c_str());
        return 1;
    }
    QWidget host;
    DesktopMainEngine engine([&host](WindowHandle handle) { return handle.id() == 1 ? &host : nullptr; });
    NoHooks hooks;
    QuietClient client;
    if (!engine.initialize(hooks, {}, &error)) {
        std::fprintf(stderr, "%s\n", error.summary().c_str());
        return 1;
    }
    host.showFullScreen();
    const QSize size = host.size();
    const std::optional<EngineBrowser> browser = engine.createBrowser(
        WindowHandle(1), Rect(0, 0, size.width(), size.height()), client, url, {}, &error);
    if (!browser) {
        std::fprintf(stderr, "%s\n", error.summary().c_str());
        return 1;
    }
    auto* view = static_cast<QWebEngineView*>(static_cast<QWidget*>(engine.viewForTesting(*browser)));
    auto* qtApplication = static_cast<QApplication*>(QCoreApplication::instance());
    bool reported = false;
    QObject::connect(view, &QWebEngineView::loadFinished, qtApplication, [&](bool) {
        if (!std::exchange(reported, true))
            reportLoadedAndWait(*qtApplication);
    });
    QApplication::exec();
    engine.shutdown();
    return 0;
}

int runPeer(int argc, char** argv, const std::string& url)
{
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    bool reported = false;
    {
        // Off the record, as the program's engine: no storage on disk.
        QWebEngineProfile profile;
        QWebEngineView view;
        auto* page = new QWebEnginePage(&profile, &view);
        view.setPage(page);
        QObject::connect(&view, &QWebEngineView::loadFinished, &application, [&](bool) {
            if (!std::exchange(reported, true))
                reportLoadedAndWait(application);
        });
        view.load(QUrl(QString::fromStdString(url)));
        view.showFullScreen();
        QApplication::exec();
        delete page;
    }
    return 0;
}

// The process and its descendants.
std::vector<pid_t> processTree(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: the command may hold blanks and brackets.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            children[parent].push_back(std::stoi(name));
    }
    std::vector<pid_t> tree { root };
    for (size_t index = 0; index < tree.size(); ++index) {
        for (pid_t child : children[tree[index]])
            tree.push_back(child);
    }
    return tree;
}

// The proportional set size of the processes, in MiB.
double pssOf(const std::vector<pid_t>& processes)
{
    double kib = 0;
    for (pid_t pid : processes) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string field;
        double value = 0;
        while (rollup >> field) {
            if (field == "Pss:" && rollup >> value) {
                kib += value;
                break;
            }
        }
    }
    return kib / 1024;
}

// Starts the contender, waits for its page, measures, ends it.
void coldStart(benchmark::State& state, const std::string& name, const std::string& contender, bool offscreen)
{
    double pssTotal = 0;
    for (auto _ : state) {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable) {
            const std::string text = *variable;
            if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("QTWEBENGINE_CHROMIUM_FLAGS="))
                environment.push_back(text);
        }
        if (offscreen)
            environment.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string childFlag = "--child=" + contender;
        char* argv[] = { gProgram.data(), childFlag.data(), gPageURL.data(), nullptr };

        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, gProgram.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        if (spawned != 0) {
            state.SkipWithError("the contender did not start");
            return;
        }
        std::string line;
        char c = 0;
        while (read(fromChild[0], &c, 1) == 1 && c != '\n')
            line += c;
        const auto loaded = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(loaded - start).count());
        pssTotal += pssOf(processTree(pid));
        close(toChild[1]);
        close(fromChild[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (line != "loaded") {
            state.SkipWithError("the contender's page did not load");
            return;
        }
    }
    const double pss = pssTotal / static_cast<double>(state.iterations());
    state.counters["pss_MiB"] = pss;
    gPss[name] = pss;
}

void printRatio(const char* name, double ours, double peer, const char* unit)
{
    std::printf("%s: ours %.1f %s, peer %.1f %s, ratio %.2f\n", name, ours, unit, peer, unit, ours / peer);
}

}

int main(int argc, char** argv)
{
    for (int index = 1; index + 1 < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--child=ours")
            return runOurs(argc, argv, argv[index + 1]);
        if (argument == "--child=peer")
            return runPeer(argc, argv, argv[index + 1]);
    }
    // On a desktop of its own when there is no display: both X runs need one.
    if (!std::getenv("DISPLAY") && !std::getenv("LORVANE_BENCH_DESKTOP")) {
        setenv("LORVANE_BENCH_DESKTOP", "1", 1);
        std::vector<char*> command { const_cast<char*>("bash"),
            const_cast<char*>(LORVANE_SOURCE_DIR "/tests/platform/desktop/with-desktop"), const_cast<char*>("--") };
        for (int index = 0; index < argc; ++index)
            command.push_back(argv[index]);
        command.push_back(nullptr);
        execvp("bash", command.data());
        std::perror("with-desktop");
    }
    gProgram = std::filesystem::canonical("/proc/self/exe").string();
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("lorvane-web-start-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "page.html") << kPage;
    gPageURL = "file://" + (folder / "page.html").string();

    const bool display = std::getenv("DISPLAY") != nullptr;
    std::vector<std::pair<std::string, bool>> modes { { "offscreen", true } };
    if (display)
        modes.push_back({ "xvfb", false });
    for (const auto& [mode, offscreen] : modes) {
        for (const char* contender : { "ours", "peer" }) {
            const std::string name = "cold_start/" + mode + "/" + contender;
            benchmark::RegisterBenchmark(name.c_str(),
                [name, contender = std::string(contender), offscreen = offscreen](benchmark::State& state) {
                    coldStart(state, name, contender, offscreen);
                })
                ->UseManualTime()
                ->Iterations(kIterations)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [mode, offscreen] : modes) {
        const std::string prefix = "cold_start/" + mode + "/";
        const std::string suffix = "/iterations:" + std::to_string(kIterations) + "/manual_time";
        const auto ours = reporter.time(prefix + "ours" + suffix);
        const auto peer = reporter.time(prefix + "peer" + suffix);
        if (ours && peer)
            printRatio(("cold_start_" + mode).c_str(), *ours, *peer, "ms");
        if (gPss.count(prefix + "ours") && gPss.count(prefix + "peer"))
            printRatio(("pss_" + mode).c_str(), gPss[prefix + "ours"], gPss[prefix + "peer"], "MiB");
    }
    std::filesystem::remove_all(folder);
    benchmark::Shutdown();
    return 0;
}
