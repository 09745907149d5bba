// The process entry: the screen-recording probe, the application object, the
// engine (a sub-process of the engine ends here), the application controller
// with the browser, and the event loop, on the platform the command line and
// the machine choose.

#include "app/ClientApplication.h"
#include "app/QVTCommandLine.h"
#include "app/QVTController.h"
#include "app/Recorder.h"
#include "app/headless/HeadlessMonitoring.h"
#include "browser/ClientApp.h"
#include "browser/QVTOSXBrowserController.h"
#include "preferences/PreferencesController.h"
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
#include "platform/web/MainEngine.h"
#include "platform/web/WebPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lorvane;

// The machine the program runs on: its platform, its browser engines, and the
// application object's side that hands over the files and links of the
// command line.
class ChosenPlatform {
public:
    virtual ~ChosenPlatform() = default;
    virtual Runtime& runtime() = 0;
    virtual Platform platform() = 0;
    virtual WebPlatform webPlatform() = 0;
    virtual EngineSettings engineSettings() const = 0;
    // The system hands the program a file or links: held until the launch.
    virtual void openFile(const std::string& path) = 0;
    virtual void openURLs(const std::vector<std::string>& urls) = 0;
};

// The simulated machine (a desktop and system of its own, its log on standard
// error): with "--platform=headless", and where no display can be reached.
class HeadlessPlatform final : public ChosenPlatform {
public:
    explicit HeadlessPlatform(Runtime& runtime)
    {
        System::install(&system_);
        machine_ = std::make_unique<HeadlessMachine>(runtime);
        machine_->setFailureHandler([](const std::string& problem) {
            std::fprintf(stderr, "lorvane: the headless machine cannot go on: %s\n", problem.c_str());
            std::fflush(stderr);
            std::_Exit(3);
        });
        // Nobody sees a headless run's windows: its log goes to standard error too.
        DDLog::addLogger(DDTTYLogger::sharedInstance());
    }

    Runtime& runtime() override { return machine_->runtime(); }
    Platform platform() override { return machine_->platform(); }
    WebPlatform webPlatform() override { return machine_->webPlatform(); }
    EngineSettings engineSettings() const override { return { .sandboxDisabled = true }; }
    void openFile(const std::string& path) override { machine_->application().openFile(path); }
    void openURLs(const std::vector<std::string>& urls) override { machine_->application().openURLs(urls); }

private:
    HeadlessSystem system_;
    std::unique_ptr<HeadlessMachine> machine_;
};

// The one place that chooses the platform.
std::unique_ptr<ChosenPlatform> choosePlatform(const QVTCommandLine&)
{
    return std::make_unique<HeadlessPlatform>(Runtime::shared());
}

// The higher subsystems around the application controller: the browser on
// the platform's engines, the preferences window, and the stand-in of
// monitoring until it is built.
QVTControllerNeighbours neighboursOn(ChosenPlatform& chosen, MonitoringServices& monitoring)
{
    QVTControllerNeighbours neighbours;
    neighbours.makeBrowserController = [&chosen](QVTController& controller) {
        return std::make_unique<QVTOSXBrowserController>(
            controller, chosen.webPlatform(), chosen.platform().system.mediaAccess());
    };
    neighbours.makePreferencesController = [](QVTController& controller) {
        // Nobody answers a file panel on the headless machine: it is cancelled.
        static HeadlessFileDialogs fileDialogs;
        fileDialogs.setFailureHandler(
            [](const std::string& problem) { DDLogInfo("No file chosen on the headless machine: %s", problem.c_str()); });
        // The window's own defaults (its last pane).
        static UserDefaults windowDefaults("org.lorvane.preferences-window");
        auto preferences = std::make_unique<PreferencesController>(PreferencesController::Neighbours { controller,
            controller.platform().windowSystem, controller.platform().application, fileDialogs, windowDefaults,
            NotificationCenter::defaultCenter() });
        if (auto* browser = dynamic_cast<QVTOSXBrowserController*>(&controller.browserController()))
            preferences->setBrowserController(&browser->browserController());
        return preferences;
    };
    neighbours.monitoring = &monitoring;
    neighbours.registerValueTransformers = [] { };
    return neighbours;
}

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

    std::unique_ptr<ChosenPlatform> chosen = choosePlatform(commandLine);
    Runtime& runtime = chosen->runtime();
    installSessionStateLog();

    Recorder::screenRecording(runtime, System::shared().mediaAccess());
    ClientApplication::sharedApplication();

    // An engine sub-process started from this executable ends here, with the
    // engine's status; its switches are no command line of the program's.
    MainEngine& mainEngine = chosen->webPlatform().mainEngine;
    ClientApp engineHooks(mainEngine, runtime);
    std::vector<std::string> engineArguments(argv, argv + argc);
    int subprocessStatus = mainEngine.executeSubprocess(engineHooks, engineArguments);
    if (subprocessStatus >= 0)
        return subprocessStatus;

    if (commandLine.action == QVTCommandLine::Action::Invalid) {
        std::fprintf(stderr, "%s: %s\n%s", programName.c_str(), commandLine.problem.c_str(),
            QVTCommandLine::usage(programName).c_str());
        return 2;
    }

    Error engineError;
    if (!mainEngine.initialize(engineHooks, chosen->engineSettings(), &engineError))
        DDLogError("The browser engine could not be started: %s", engineError.summary().c_str());

    HeadlessMonitoring monitoring;
    QVTControllerNeighbours neighbours = neighboursOn(*chosen, monitoring);
    QVTController::initialize(neighbours);
    Platform platform = chosen->platform();
    {
        QVTController controller(platform, neighbours);
        controller.init();
        controller.awakeFromNib();
        platform.application.setDelegate(&controller);

        // What the command line names reaches the controller as the system
        // hands files and links over: during the launch.
        if (commandLine.settingsFile)
            chosen->openFile(*commandLine.settingsFile);
        if (commandLine.launchLink)
            chosen->openURLs({ *commandLine.launchLink });
        if (commandLine.settingsLink)
            DDLogError("Settings links cannot be opened yet (the browser's windows are not built): %s refused",
                commandLine.settingsLink->c_str());

        platform.application.run();
        platform.application.setDelegate(nullptr);
        // The engine borrows the main page's client, which the window
        // manager owns: it goes first.
        mainEngine.shutdown();
    }
    DDLog::flushLog();
    return 0;
}
