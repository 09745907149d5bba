#include "platform/desktop/X11Workspace.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/X11Applications.h"
#include "platform/desktop/X11DisplayAnswerWatch.h"
#include "platform/desktop/X11Connection.h"
#include "platform/desktop/X11DisplayClients.h"
#include "platform/desktop/X11DisplayWatch.h"
#include "platform/desktop/X11Events.h"
#include "platform/desktop/X11OtherWindows.h"
#include "platform/desktop/X11StructureWatch.h"
#include "platform/runtime/Runtime.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lorvane {

namespace {

constexpr const char* kWorkspaceErrorDomain = "Workspace";
constexpr int64_t kWorkspaceErrorNotFound = 4;
constexpr int64_t kWorkspaceErrorLaunchFailed = 5;
// A display that does not answer a round trip for this long is held (an X
// server answers within milliseconds, also on a loaded machine); asked this
// often.
constexpr Duration kDisplayAnswerBound = std::chrono::seconds(2);
constexpr Duration kDisplayAnswerInterval = std::chrono::milliseconds(250);

std::vector<std::string> xdgDataFolders()
{
    std::vector<std::string> folders;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome)
        folders.push_back(dataHome);
    else if (home && *home)
        folders.push_back(std::string(home) + "/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::istringstream dirs(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty())
            folders.push_back(dir);
    }
    return folders;
}

// The Exec line of the desktop file's main group, split into arguments with
// its field codes (%f, %U, ...) left out; empty when it has none.
std::vector<std::string> desktopFileCommand(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    bool mainGroup = false;
    std::string exec;
    while (std::getline(file, line)) {
        if (!line.empty() && line.front() == '[') {
            mainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (mainGroup && line.rfind("Exec=", 0) == 0) {
            exec = line.substr(5);
            break;
        }
    }
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false;
    bool inArgument = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = inArgument = true;
        } else if (c == ' ' || c == '\t') {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else if (c == '%' && i + 1 < exec.size()) {
            // A field code stands for what the launcher hands over: nothing here; "%%" is a percent sign.
            if (exec[++i] == '%') {
                current += '%';
                inArgument = true;
            }
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

// Starts the program detached: in a session of its own, its output dropped,
// outliving this process, with none of this process's descriptors (the web
// engine's sockets among them, which would keep the engine's helpers alive
// after this process). A shell forks it off and ends at once.
bool spawnDetached(const std::vector<std::string>& command, Error* error)
{
    std::vector<std::string> arguments
        = { "/bin/sh", "-c", "setsid \"$0\" \"$@\" </dev/null >/dev/null 2>&1 &" };
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t shell = 0;
    const int result = posix_spawn(&shell, "/bin/sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        setError(error, Error::make(kWorkspaceErrorDomain, kWorkspaceErrorLaunchFailed,
            "The program \"" + command.front() + "\" cannot be started.", std::strerror(result)));
        return false;
    }
    int status = 0;
    while (waitpid(shell, &status, 0) < 0 && errno == EINTR) { }
    return true;
}

}

// The parts of the workspace, and the X events each hears.
class X11Workspace::Impl final : public QAbstractNativeEventFilter {
public:
    Impl(X11Workspace& owner, Runtime& runtime, RunningApplication current)
        : owner(owner)
        , runtime(runtime)
        , displayWatch(connection, runtime, [&owner] { owner.windowManagerDidChange().notify(); })
        , applications(connection, runtime, owner, std::move(current))
        , otherWindows(connection, structure, runtime, applications.currentProcess(),
              [this](int32_t pid) { return applications.processName(pid); }, owner.windowsDidChange())
    {
        if (!connection.ready())
            return;
        // Our client's root mask gains property changes (the client list, the
        // active window, the window manager's check).
        connection.watchEvents(connection.root, XCB_EVENT_MASK_PROPERTY_CHANGE, /*keepMask=*/true);
        qApp->installNativeEventFilter(this);
        (void)structure.start([this](const xcb_generic_event_t& event) { structureEvent(event); });
        if (!answers.start())
            desktoplog::log("No X11 connection of its own for the display's answers: a display another program "
                            "holds is not seen");
    }

    ~Impl() override
    {
        if (connection.ready())
            qApp->removeNativeEventFilter(this);
        *alive = false;
    }

    // On the structure watch's thread: what the main thread must do is posted to it.
    void structureEvent(const xcb_generic_event_t& event)
    {
        otherWindows.structureEvent(event);
        switch (x11EventType(event)) {
        case XCB_DESTROY_NOTIFY:
            onMainThread([window = reinterpret_cast<const xcb_destroy_notify_event_t*>(&event)->window](Impl& impl) {
                impl.windowDestroyed(window);
            });
            break;
        case XCB_CLIENT_MESSAGE:
            if (displayWatch.announcesManager(*reinterpret_cast<const xcb_client_message_event_t*>(&event)))
                onMainThread([](Impl& impl) { impl.displayWatch.checkSoon(); });
            break;
        default:
            break;
        }
    }

    // Runs `work` on the main thread while the workspace lives.
    void onMainThread(std::function<void(Impl&)> work)
    {
        runtime.mainQueue().async([this, work = std::move(work), alive = std::weak_ptr<bool>(alive)] {
            if (!alive.expired())
                work(*this);
        });
    }

    void windowDestroyed(xcb_window_t window)
    {
        displayWatch.windowDestroyed(window);
        otherWindows.windowDestroyed(window);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        otherWindows.beforeToolkitEvent();
        // The window manager's windows and those taken off the screen are
        // watched for their end on the toolkit's connection.
        if (const auto* destroyed
            = x11EventAs<xcb_destroy_notify_event_t>(eventType, message, XCB_DESTROY_NOTIFY))
            windowDestroyed(destroyed->window);
        const auto* property = x11EventAs<xcb_property_notify_event_t>(eventType, message, XCB_PROPERTY_NOTIFY);
        if (!property)
            return false;
        applications.propertyChanged(*property);
        if (property->window == connection.root) {
            if (property->atom == connection.ewmh._NET_CURRENT_DESKTOP)
                tellDesktopSwitch();
            displayWatch.rootPropertyChanged(property->atom);
        }
        // Qt reads these too.
        return false;
    }

    // The desktop shown changed (whoever asked): told on a later turn.
    void tellDesktopSwitch()
    {
        onMainThread([](Impl& impl) { impl.owner.activeSpaceDidChange().notify(); });
    }

    X11Workspace& owner;
    Runtime& runtime;
    X11Connection connection;
    X11DisplayWatch displayWatch;
    X11Applications applications;
    X11OtherWindows otherWindows;
    // Whether the display answers: held longer than kDisplayAnswerBound, it is
    // told by displayWasHeld once it answers again.
    X11DisplayAnswerWatch answers { runtime, kDisplayAnswerBound, kDisplayAnswerInterval,
        [&owner = owner](Duration held) { owner.displayWasHeld().notify(held); } };
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Started after the parts it hands its events to, and stopped before they go.
    X11StructureWatch structure;
};

X11Workspace::X11Workspace(Runtime& runtime, RunningApplication currentApplication)
    : impl_(std::make_unique<Impl>(*this, runtime, std::move(currentApplication)))
{
    if (!impl_->connection.ready())
        desktoplog::log("No X11 connection: the workspace lists only this program");
}

X11Workspace::~X11Workspace() = default;

std::vector<RunningApplication> X11Workspace::runningApplications() const
{
    return impl_->applications.runningApplications();
}

std::optional<RunningApplication> X11Workspace::runningApplication(int32_t processIdentifier) const
{
    return impl_->applications.runningApplication(processIdentifier);
}

RunningApplication X11Workspace::currentApplication() const { return impl_->applications.currentApplication(); }

void X11Workspace::hideOtherApplications() { impl_->applications.hideOthers(); }

bool X11Workspace::unhide(int32_t processIdentifier) { return impl_->applications.unhide(processIdentifier); }

bool X11Workspace::terminate(int32_t processIdentifier) { return impl_->applications.terminate(processIdentifier); }

bool X11Workspace::forceTerminate(int32_t processIdentifier)
{
    if (!impl_->applications.runsOther(processIdentifier))
        return false;
    return ::kill(processIdentifier, SIGKILL) == 0;
}

void X11Workspace::launchApplication(const std::string& bundlePath, std::function<void(const Error*)> completion)
{
    Error error;
    bool started = false;
    if (bundlePath.size() > 8 && bundlePath.compare(bundlePath.size() - 8, 8, ".desktop") == 0) {
        std::vector<std::string> command = desktopFileCommand(bundlePath);
        if (command.empty())
            error = Error::make(kWorkspaceErrorDomain, kWorkspaceErrorNotFound,
                "The application \"" + bundlePath + "\" cannot be found.");
        else
            started = spawnDetached(command, &error);
    } else {
        started = startExecutable(bundlePath, {}, &error);
    }
    impl_->runtime.mainQueue().async(
        [alive = std::weak_ptr<bool>(impl_->alive), completion = std::move(completion), started, error] {
            if (!alive.expired() && completion)
                completion(started ? nullptr : &error);
        });
}

bool X11Workspace::startExecutable(const std::string& path, const std::vector<std::string>& arguments, Error* error)
{
    std::error_code ignored;
    if (path.empty() || path.front() != '/' || ::access(path.c_str(), X_OK) != 0
        || std::filesystem::is_directory(path, ignored)) {
        setError(error,
            Error::make(kWorkspaceErrorDomain, kWorkspaceErrorNotFound, "The program \"" + path + "\" cannot be found."));
        return false;
    }
    std::vector<std::string> command { path };
    command.insert(command.end(), arguments.begin(), arguments.end());
    return spawnDetached(command, error);
}

std::vector<std::string> X11Workspace::applicationsForURLScheme(const std::string& scheme) const
{
    const std::string key = "x-scheme-handler/" + scheme + "=";
    std::vector<std::string> identifiers;
    for (const std::string& folder : xdgDataFolders()) {
        std::ifstream cache(folder + "/applications/mimeinfo.cache");
        std::string line;
        while (std::getline(cache, line)) {
            if (line.rfind(key, 0) != 0)
                continue;
            std::istringstream entries(line.substr(key.size()));
            std::string entry;
            while (std::getline(entries, entry, ';')) {
                std::string identifier = x11::desktopFileId(entry);
                if (!identifier.empty()
                    && std::find(identifiers.begin(), identifiers.end(), identifier) == identifiers.end())
                    identifiers.push_back(identifier);
            }
        }
    }
    return identifiers;
}

std::vector<WindowListEntry> X11Workspace::windowList(WindowListOption option) const
{
    if (!impl_->connection.ready())
        return {};
    impl_->displayWatch.look();
    return impl_->otherWindows.windowList(option, impl_->displayWatch.windowManagerProcess());
}

void X11Workspace::setShownWindowGuard(ShownWindowGuard takeOff)
{
    impl_->otherWindows.setShownWindowGuard(std::move(takeOff));
}

bool X11Workspace::windowManagerRunning() const
{
    // Without a display there is no window manager to lose.
    return !impl_->connection.ready() || impl_->displayWatch.windowManagerRunning();
}

bool X11Workspace::takeWindowOffScreen(uint32_t windowNumber)
{
    return impl_->connection.ready() && impl_->otherWindows.takeWindowOffScreen(windowNumber);
}

bool X11Workspace::takeServiceWindowOffScreen(uint32_t windowNumber)
{
    return impl_->connection.ready() && impl_->otherWindows.takeServiceWindowOffScreen(windowNumber);
}

std::optional<std::vector<int32_t>> X11Workspace::displayClientProcesses(Error* error) const
{
    return x11::displayClientProcesses(impl_->connection.connection, error);
}

}
