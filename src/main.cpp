// The process entry: the screen-recording probe, the application object, the
// engine (a sub-process of the engine ends here), the application controller
// and the event loop, on the platform the command line chooses.

#include "app/ClientApplication.h"
#include "app/QVTCommandLine.h"
#include "app/QVTController.h"
#include "app/Recorder.h"
#include "app/headless/HeadlessBrowserController.h"
#include "app/headless/HeadlessMonitoring.h"
#include "logging/DDTTYLogger.h"
#include "logging/core/DDLog.h"
#include "logging/core/Log.h"
#include "logging/core/SessionStateLog.h"
#include "platform/core/BuildInfo.h"
#include "platform/core/UserDefaults.h"
#include "platform/headless/HeadlessFileDialogs.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/headless/HeadlessSystem.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/System.h"
#include "platform/web/EngineAppHooks.h"
#include "platform/web/MainEngine.h"
#include "preferences/PreferencesController.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lorvane;

// The machine the program runs on and the neighbours of the application
// controller that stand for the browser, the preferences window and
// monitoring there.
struct ChosenPlatform {
    std::unique_ptr<HeadlessSystem> system;
    std::unique_ptr<HeadlessMachine> machine;
    std::unique_ptr<HeadlessMonitoring> monitoring;
    std::unique_ptr<HeadlessFileDialogs> fileDialogs;
    // The preferences window's own defaults (its last pane).
    std::unique_ptr<UserDefaults> windowDefaults = std::make_unique<UserDefaults>("org.lorvane.preferences-window");

    Platform platform() { return machine->platform(); }
    MainEngine& mainEngine() { return machine->mainEngine(); }
    Application& application() { return machine->application(); }
    void openFile(const std::string& path) { machine->application().openFile(path); }
    void openURLs(const std::vector<std::string>& urls) { machine->application().openURLs(urls); }
    QVTControllerNeighbours neighbours()
    {
        QVTControllerNeighbours neighbours;
        neighbours.makeBrowserController = [](QVTController&) { return std::make_unique<HeadlessBrowserController>(); };
        neighbours.makePreferencesController = [this](QVTController& controller) {
            return std::make_unique<PreferencesController>(PreferencesController::Neighbours { controller,
                controller.platform().windowSystem, controller.platform().application, *fileDialogs, *windowDefaults,
                NotificationCenter::defaultCenter() });
        };
        neighbours.monitoring = monitoring.get();
        neighbours.registerValueTransformers = [] { };
        return neighbours;
    }
};

// The one place that chooses the platform. The headless machine (a simulated
// desktop and system, its log on standard error) is the only one so far;
// "--platform=headless" asks for it by name.
ChosenPlatform choosePlatform(const QVTCommandLine&, Runtime& runtime)
{
    ChosenPlatform chosen;
    chosen.system = std::make_unique<HeadlessSystem>();
    System::install(chosen.system.get());
    chosen.machine = std::make_unique<HeadlessMachine>(runtime);
    chosen.machine->setFailureHandler([](const std::string& problem) {
        std::fprintf(stderr, "lorvane: the headless machine cannot go on: %s\n", problem.c_str());
        std::fflush(stderr);
        std::_Exit(3);
    });
    chosen.monitoring = std::make_unique<HeadlessMonitoring>();
    // Nobody answers a file panel on the headless machine: it is cancelled.
    chosen.fileDialogs = std::make_unique<HeadlessFileDialogs>();
    chosen.fileDialogs->setFailureHandler(
        [](const std::string& problem) { DDLogInfo("No file chosen on the headless machine: %s", problem.c_str()); });
    // Nobody sees a headless run's windows: its log goes to standard error too.
    DDLog::addLogger(DDTTYLogger::sharedInstance());
    return chosen;
}

// The engine's hooks until the browser's engine glue is installed here: the
// engine runs with its own defaults, and says so.
class EngineHooksWithoutGlue final : public EngineAppHooks {
public:
    void onBeforeCommandLineProcessing(const std::string& processType, EngineCommandLine&) override
    {
        DDLogInfo("Engine process '%s' starts without the browser's engine glue", processType.c_str());
    }
    void onWebKitInitialized(ExtensionRegistrar&) override { }
    void onContextCreated(EngineBrowser, EngineFrame, ScriptContext&) override { }
};

std::string currentFolder()
{
    std::error_code error;
    std::string folder = std::filesystem::current_path(error).string();
    return error ? std::string("/") : folder;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string programName = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "lorvane";
    QVTCommandLine commandLine = QVTCommandLine::parse(arguments, currentFolder());
    if (commandLine.action == QVTCommandLine::Action::Help) {
        std::fputs(QVTCommandLine::usage(programName).c_str(), stdout);
        return 0;
    }
    if (commandLine.action == QVTCommandLine::Action::Version) {
        std::printf("%s %s (%s)\n", buildinfo::kBundleName, buildinfo::kShortVersion, buildinfo::kBuildNumber);
        return 0;
    }

    Runtime& runtime = Runtime::shared();
    ChosenPlatform chosen = choosePlatform(commandLine, runtime);
    installSessionStateLog();

    Recorder::screenRecording(runtime, System::shared().mediaAccess());
    ClientApplication::sharedApplication();

    // An engine sub-process started from this executable ends here, with the
    // engine's status; its switches are no command line of the program's.
    EngineHooksWithoutGlue engineHooks;
    std::vector<std::string> engineArguments(argv, argv + argc);
    int subprocessStatus = chosen.mainEngine().executeSubprocess(engineHooks, engineArguments);
    if (subprocessStatus >= 0)
        return subprocessStatus;

    if (commandLine.action == QVTCommandLine::Action::Invalid) {
        std::fprintf(stderr, "%s: %s\n%s", programName.c_str(), commandLine.problem.c_str(),
            QVTCommandLine::usage(programName).c_str());
        return 2;
    }

    EngineSettings engineSettings;
    engineSettings.sandboxDisabled = true;
    Error engineError;
    if (!chosen.mainEngine().initialize(engineHooks, engineSettings, &engineError))
        DDLogError("The browser engine could not be started: %s", engineError.summary().c_str());

    QVTControllerNeighbours neighbours = chosen.neighbours();
    QVTController::initialize(neighbours);
    QVTController controller(chosen.platform(), neighbours);
    controller.init();
    controller.awakeFromNib();
    chosen.application().setDelegate(&controller);

    // What the command line names reaches the controller as the system hands
    // files and links over: during the launch.
    if (commandLine.settingsFile)
        chosen.openFile(*commandLine.settingsFile);
    if (commandLine.launchLink)
        chosen.openURLs({ *commandLine.launchLink });
    if (commandLine.settingsLink)
        DDLogError("Settings links cannot be opened yet (the browser's windows are not built): %s refused",
            commandLine.settingsLink->c_str());

    chosen.application().run();
    chosen.application().setDelegate(nullptr);
    DDLog::flushLog();
    return 0;
}
