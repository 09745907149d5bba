// The process entry: the screen-recording probe, the application object, the
// engine (a sub-process of the engine ends here), the application controller
// with the browser, and the event loop, on the platform the command line and
// the machine choose.

#include "app/ClientApplication.h"
#include "app/QVTCommandLine.h"
#include "app/QVTController.h"
#include "app/QVTWindow.h"
#include "app/Recorder.h"
#include "app/headless/HeadlessMonitoring.h"
#include "browser/ClientApp.h"
#include "browser/CustomHTTPProtocol.h"
#include "browser/HTTPSInterceptionLayer.h"
#include "browser/URLFilterProxyPolicy.h"
#include "browser/QVTOSXBrowserController.h"
#include "logging/DDTTYLogger.h"
#include "logging/core/ConsoleLog.h"
#include "logging/core/DDLog.h"
#include "logging/core/Log.h"
#include "logging/core/SessionStateLog.h"
#include "monitoring/QVTCameraGuard.h"
#include "monitoring/QVTExamPageService.h"
#include "monitoring/QVTMonitoringServices.h"
#include "monitoring/QVTNetworkTrafficMonitor.h"
#include "monitoring/QVTSystemInfo.h"
#include "platform/core/BuildInfo.h"
#include "platform/core/UserDefaults.h"
#include "platform/crypto/InterceptionAuthority.h"
#include "platform/desktop/DesktopApplication.h"
#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/DesktopMachine.h"
#include "platform/desktop/QtApplication.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/headless/HeadlessSystem.h"
#include "platform/net/InterceptingProxy.h"
#include "platform/runtime/ForeignInputLog.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/LinuxSystem.h"
#include "platform/system/ProcessInspection.h"
#include "platform/system/StandardErrorCapture.h"
#include "platform/system/System.h"
#include "platform/web/MainEngine.h"
#include "platform/web/WebPlatform.h"
#include "preferences/PreferencesController.h"
#include "preferences/SettingsCommand.h"
#include "preferences/ValueTransformers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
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
    // Monitoring and the exam services: the real guards on the desktop, a
    // scripted stand-in on the simulated machine.
    virtual MonitoringServices& monitoring() = 0;
    // The system hands the program a file or links: held until the launch.
    virtual void openFile(const std::string& path) = 0;
    virtual void openURLs(const std::vector<std::string>& urls) = 0;
    // What runs when the process ends because its display went (null: nothing).
    virtual void setDisplayLostHandler(std::function<void()> handler) { }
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
        // Nobody sees a headless run's windows: its log goes to standard error.
        DDLog::addLogger(DDTTYLogger::sharedInstance());
    }

    Runtime& runtime() override { return machine_->runtime(); }
    Platform platform() override { return machine_->platform(); }
    WebPlatform webPlatform() override { return machine_->webPlatform(); }
    EngineSettings engineSettings() const override { return { .sandboxDisabled = true }; }
    MonitoringServices& monitoring() override { return monitoring_; }
    void openFile(const std::string& path) override { machine_->application().openFile(path); }
    void openURLs(const std::vector<std::string>& urls) override { machine_->application().openURLs(urls); }

private:
    HeadlessSystem system_;
    std::unique_ptr<HeadlessMachine> machine_;
    HeadlessMonitoring monitoring_;
};

// The X11 desktop (XWayland under a Wayland session) and the Linux system,
// with both browser engines on Qt WebEngine: when a display is reachable.
// One program per user: a later start hands its file or link to the first.
class DesktopPlatform final : public ChosenPlatform {
public:
    explicit DesktopPlatform(std::unique_ptr<DesktopApplication> application)
        : application_(std::move(application))
    {
        System::install(&system_);
        Runtime::install(&application_->runtime());
        machine_ = std::make_unique<DesktopMachine>(*application_);
        startHttpsInterception();
        monitoring_ = std::make_unique<QVTMonitoringServices>(machine_->platform().input);
        // Machine information tells the exam page about the displays.
        QVTSystemInfo::observeDisplays(machine_->platform().displays);
    }

    ~DesktopPlatform() override
    {
        // The guards and services outlive no part of the desktop they use.
        QVTExamPageService::sharedService()->stop();
        QVTNetworkTrafficMonitor::sharedMonitor().stopMonitoring();
        QVTCameraGuard::stopWatching();
        monitoring_->stopBlockingLockScreenShortcut();
        QVTSystemInfo::stopObservingDisplays();
        monitoring_.reset();
        CustomHTTPProtocol::installLayer(nullptr);
        interceptionLayer_.reset();
        proxy_.reset();
        instance_.reset();
        machine_.reset();
        Runtime::install(nullptr);
        application_.reset();
    }

    // Listens for later starts; their files and links reach the program as
    // the system hands them over.
    void listenForLaterStarts(std::unique_ptr<SingleInstance> instance)
    {
        instance_ = std::move(instance);
        if (!instance_)
            return;
        Error error;
        bool listening = instance_->startListening(
            [this](const std::vector<std::string>& arguments) { return openHandedOver(arguments); }, &error);
        if (!listening)
            DDLogError("Later starts of Lorvane cannot hand over their files and links: %s", error.summary().c_str());
    }

    Runtime& runtime() override { return application_->runtime(); }
    Platform platform() override { return machine_->platform(); }
    WebPlatform webPlatform() override { return machine_->webPlatform(); }
    EngineSettings engineSettings() const override
    {
        EngineSettings settings { .sandboxDisabled = DesktopMachine::engineSandboxMustBeOff() };
        if (proxy_) {
            settings.proxy = "127.0.0.1:" + std::to_string(proxy_->port());
            settings.acceptedPublicKeyHashes = { proxy_->authority().leafKeySpkiSha256Base64() };
        }
        return settings;
    }
    MonitoringServices& monitoring() override { return *monitoring_; }
    void openFile(const std::string& path) override { machine_->application().openFile(path); }
    void openURLs(const std::vector<std::string>& urls) override { machine_->application().openURLs(urls); }
    void setDisplayLostHandler(std::function<void()> handler) override
    {
        application_->setDisplayLostHandler(std::move(handler));
    }

private:
    // The engine runs behind the loopback proxy from its start (its proxy
    // cannot change later), for every request; the proxy refuses what the
    // content filter refuses, and passes https connections through until the
    // browser controller registers the interception layer.
    void startHttpsInterception()
    {
        Error error;
        std::unique_ptr<InterceptionAuthority> authority = InterceptionAuthority::create(&error);
        if (authority)
            proxy_ = InterceptingProxy::create(std::move(authority), { .onlyThisProcess = true }, &error);
        if (!proxy_) {
            DDLogError("The program's proxy cannot run: %s; the web engines reach servers directly, and exams that "
                       "pin or embed certificates or filter every request will not start",
                error.summary().c_str());
            return;
        }
        proxy_->setRequestPolicy(std::make_shared<URLFilterProxyPolicy>());
        interceptionLayer_ = HTTPSInterceptionLayer::create(*proxy_, {}, &error);
        if (interceptionLayer_)
            CustomHTTPProtocol::installLayer(interceptionLayer_.get());
        else
            DDLogError("The HTTPS interception layer cannot run: %s; exams that pin or embed certificates will not start",
                error.summary().c_str());
        DDLogInfo("The web engines reach every server through the program's own proxy, which serves this process "
                  "alone and refuses what the content filter refuses before it is sent; the proxy listens on "
                  "127.0.0.1:%d",
            proxy_->port());
    }

    // Whether the program takes what a later start handed over.
    bool openHandedOver(const std::vector<std::string>& arguments)
    {
        QVTCommandLine handed = QVTCommandLine::parse(arguments, "/");
        if (handed.action != QVTCommandLine::Action::Run) {
            DDLogError("A later start of Lorvane handed over what cannot be opened: %s",
                ForeignInputLog::excerpt(handed.problem).c_str());
            return false;
        }
        DDLogInfo("A later start of Lorvane handed over %zu argument(s)", arguments.size());
        if (handed.settingsFile)
            openFile(*handed.settingsFile);
        else if (handed.launchLink)
            openURLs({ *handed.launchLink });
        else if (handed.settingsLink)
            openURLs({ *handed.settingsLink });
        else
            machine_->application().activateIgnoringOtherApps();
        return true;
    }

    LinuxSystem system_;
    std::unique_ptr<DesktopApplication> application_;
    std::unique_ptr<DesktopMachine> machine_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<InterceptingProxy> proxy_;
    std::unique_ptr<HTTPSInterceptionLayer> interceptionLayer_;
    std::unique_ptr<QVTMonitoringServices> monitoring_;
};

// A message of Qt's, at its level, in the program's log (in the system log
// while the log does not exist yet). A fatal one is written out before Qt
// aborts.
void logToolkitMessage(desktoplog::ToolkitLevel level, const std::string& text)
{
    switch (level) {
    case desktoplog::ToolkitLevel::Debug:
        DDLogDebug("%s", text.c_str());
        break;
    case desktoplog::ToolkitLevel::Info:
        DDLogInfo("%s", text.c_str());
        break;
    case desktoplog::ToolkitLevel::Warning:
        DDLogWarn("%s", text.c_str());
        break;
    case desktoplog::ToolkitLevel::Critical:
        DDLogError("%s", text.c_str());
        break;
    case desktoplog::ToolkitLevel::Fatal:
        DDLogError("%s", text.c_str());
        DDLog::flushLog();
        break;
    }
}

// What a later start hands the first one: the file (absolute) or the link of
// its command line.
std::vector<std::string> handOverArguments(const QVTCommandLine& commandLine)
{
    for (const std::optional<std::string>* operand :
        { &commandLine.settingsFile, &commandLine.launchLink, &commandLine.settingsLink }) {
        if (*operand)
            return { **operand };
    }
    return {};
}

// The result of choosing: a platform, or the exit status of a start that ends
// here (it handed its argument to the running program, or cannot go on).
struct Choice {
    std::unique_ptr<ChosenPlatform> platform;
    int exitStatus = 0;
    // The desktop program's standard error, read into its log.
    std::unique_ptr<StandardErrorCapture> standardError = nullptr;
};

// The one place that chooses the platform: the headless machine with
// "--platform=headless" or when no display answers, else the desktop.
Choice choosePlatform(const QVTCommandLine& commandLine, int& argc, char** argv)
{
    if (commandLine.platform == "headless")
        return { std::make_unique<HeadlessPlatform>(Runtime::shared()) };
    // The desktop backend's own messages reach the program's log; so do Qt's
    // (the web engine's among them, which name the HTTPS proxy's port and
    // the pinned key), unless the log goes to standard error anyway.
    desktoplog::setHandler([](const std::string& text) { DDLogInfo("%s", text.c_str()); });
    if (!commandLine.logToStderr)
        desktoplog::setToolkitHandler(logToolkitMessage);
    if (!DesktopApplication::displayReachable()) {
        auto headless = std::make_unique<HeadlessPlatform>(Runtime::shared());
        DDLogWarn("No display can be reached (DISPLAY is not set or no X server answers on it): Lorvane runs on "
                  "the simulated machine");
        return { std::move(headless) };
    }
    // The desktop program keeps its log off standard error (see below): what is
    // logged before its log exists goes to the system log.
    if (!commandLine.logToStderr)
        ConsoleLog::setDestination(ConsoleLog::Destination::SystemLog);
    // A running program takes over what this start names; this one ends.
    std::unique_ptr<SingleInstance> instance;
    if (commandLine.action == QVTCommandLine::Action::Run) {
        SingleInstance::Role role = SingleInstance::Role::Primary;
        Error error;
        instance = SingleInstance::claim(handOverArguments(commandLine), &role, &error);
        if (role == SingleInstance::Role::HandedOff) {
            std::fprintf(stderr, "lorvane: handed over to the running Lorvane\n");
            return { nullptr, 0 };
        }
        if (role == SingleInstance::Role::HandOffFailed) {
            std::fprintf(stderr, "lorvane: Lorvane is running, and this start could not hand over to it: %s\n",
                error.localizedDescription.c_str());
            return { nullptr, 1 };
        }
        if (!instance)
            std::fprintf(stderr, "lorvane: runs without the single-instance hand-off: %s\n", error.summary().c_str());
    }
    // The desktop program keeps its log in its protected files only: standard
    // error of a program started from the desktop ends in the user's journal
    // or ~/.xsession-errors, where the candidate could read it. Developers and
    // the test harnesses ask for it there.
    if (commandLine.logToStderr)
        DDLog::addLogger(DDTTYLogger::sharedInstance());
    Error error;
    std::unique_ptr<DesktopApplication> application = DesktopApplication::create(argc, argv, &error);
    if (!application) {
        std::fprintf(stderr, "lorvane: the desktop cannot be used: %s\n", error.summary().c_str());
        return { nullptr, 1 };
    }
    // What the libraries and the web engine's helper processes write to
    // standard error (their own log lines) goes into the program's log as
    // Qt's messages do, unless the log goes to standard error anyway.
    std::unique_ptr<StandardErrorCapture> standardError;
    if (!commandLine.logToStderr) {
        standardError = StandardErrorCapture::start(
            [](std::string_view line) { DDLogInfo("stderr: %.*s", static_cast<int>(line.size()), line.data()); }, &error);
        if (!standardError)
            DDLogError("Standard error stays where it was: %s", error.summary().c_str());
    }
    auto desktop = std::make_unique<DesktopPlatform>(std::move(application));
    desktop->listenForLaterStarts(std::move(instance));
    return { std::move(desktop), 0, std::move(standardError) };
}

// The higher subsystems around the application controller: the browser on
// the platform's engines, the preferences window, and the platform's
// monitoring.
QVTControllerNeighbours neighboursOn(ChosenPlatform& chosen, MonitoringServices& monitoring)
{
    QVTControllerNeighbours neighbours;
    neighbours.makeBrowserController = [&chosen](QVTController& controller) {
        return std::make_unique<QVTOSXBrowserController>(
            controller, chosen.webPlatform(), chosen.platform().system.mediaAccess());
    };
    neighbours.makePreferencesController = [](QVTController& controller) {
        // The window's own defaults (its last pane).
        static UserDefaults windowDefaults("org.lorvane.preferences-window");
        auto preferences = std::make_unique<PreferencesController>(PreferencesController::Neighbours { controller,
            controller.platform().windowSystem, controller.platform().application, controller.platform().dialogs, &windowDefaults,
            NotificationCenter::defaultCenter(), controller.platform().pasteboard });
        if (auto* browser = dynamic_cast<QVTOSXBrowserController*>(&controller.browserController()))
            preferences->setBrowserController(&browser->browserController());
        return preferences;
    };
    neighbours.monitoring = &monitoring;
    neighbours.registerValueTransformers = [] { registerPreferencesValueTransformers(); };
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
    // The settings editor runs on its own, never handed to a running instance.
    if (commandLine.action == QVTCommandLine::Action::Settings)
        return SettingsCommand::run(commandLine.settingsArguments, std::cin, std::cout, std::cerr);
    if (commandLine.action == QVTCommandLine::Action::Help) {
        std::fputs(QVTCommandLine::usage(programName).c_str(), stdout);
        return 0;
    }
    if (commandLine.action == QVTCommandLine::Action::Version) {
        std::printf("%s %s (%s)\n", buildinfo::kBundleName, buildinfo::kShortVersion, buildinfo::kBuildNumber);
        return 0;
    }

    // No other program of the user reads or changes the running program (a
    // debugger attaching, its memory read through /proc), before it holds
    // anything of an exam or starts the web engine. The engine's helper
    // processes mark themselves (lorvane-engine-helper) and build no user
    // namespaces, in which any program of the user could attach to them
    // whatever the mark (DesktopMainEngine).
    Error inspectionError;
    bool inspectionForbidden = ProcessInspection::forbidBySameUser(&inspectionError);

    Choice choice = choosePlatform(commandLine, argc, argv);
    if (!choice.platform)
        return choice.exitStatus;
    std::unique_ptr<ChosenPlatform> chosen = std::move(choice.platform);
    std::unique_ptr<StandardErrorCapture> standardError = std::move(choice.standardError);
    Runtime& runtime = chosen->runtime();
    installSessionStateLog();
    if (!inspectionForbidden)
        DDLogError("%s", inspectionError.summary().c_str());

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

    QVTControllerNeighbours neighbours = neighboursOn(*chosen, chosen->monitoring());
    QVTController::initialize(neighbours);
    Platform platform = chosen->platform();
    int exitStatus = 0;
    {
        QVTController controller(platform, neighbours);
        controller.init();
        controller.awakeFromNib();
        // From here on every window's level setter raises the standard levels
        // while the exam asks for raised levels: before the application runs.
        QVTWindow::setupChangingWindowLevels(platform.windowSystem);
        platform.application.setDelegate(&controller);
        // Another client may close the program's connection to the display:
        // the process ends then, and the exam with it, as interrupted.
        chosen->setDisplayLostHandler([&controller] { controller.displayConnectionLost(); });

        // What the command line names reaches the controller as the system
        // hands files and links over: during the launch.
        if (commandLine.settingsFile)
            chosen->openFile(*commandLine.settingsFile);
        if (commandLine.launchLink)
            chosen->openURLs({ *commandLine.launchLink });
        if (commandLine.settingsLink)
            chosen->openURLs({ *commandLine.settingsLink });

        platform.application.run();
        chosen->setDisplayLostHandler(nullptr);
        platform.application.setDelegate(nullptr);
        // The engine borrows the main page's client, which the window
        // manager owns: it goes first.
        mainEngine.shutdown();
        exitStatus = controller.exitStatus();
    }
    // What the engine's helpers said last is in the log before it is flushed.
    standardError.reset();
    DDLog::flushLog();
    return exitStatus;
}
