#include "platform/desktop/X11Workspace.h"

#include "platform/core/Assert.h"
#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/X11DisplayAnswerWatch.h"
#include "platform/desktop/X11DisplayClients.h"
#include "platform/desktop/X11Events.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Window.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lorvane {

namespace {

constexpr const char* kWorkspaceErrorDomain = "Workspace";
constexpr int64_t kWorkspaceErrorNotFound = 4;
constexpr int64_t kWorkspaceErrorLaunchFailed = 5;
constexpr uint32_t kIconicState = 3; // ICCCM WM_STATE
// How often a look at the window list also reads the window manager again.
constexpr Duration kManagerCheckInterval = std::chrono::milliseconds(200);
// A display that does not answer a round trip for this long is held (an X
// server answers within milliseconds, also on a loaded machine); asked this often.
constexpr Duration kDisplayAnswerBound = std::chrono::seconds(2);
constexpr Duration kDisplayAnswerInterval = std::chrono::milliseconds(250);

// A client window as its properties describe it.
struct ClientWindow {
    xcb_window_t id = 0;
    // From _NET_WM_PID, which the client writes itself (a fallback only);
    // replaced by the process the X server knows where it can tell.
    int32_t pid = 0;
    std::string title;
    std::string wmClass;
    bool hidden = false;
    bool above = false;
    // Docks and notifications: window managers keep these above the others.
    WindowKind kind = WindowKind::Ordinary;
};

// A child of the root window as the X server stacks it.
struct TopLevel {
    xcb_window_t id = 0;
    bool overrideRedirect = false;
    bool viewable = false;
};

// What the process tells of itself in /proc.
struct ProcessFacts {
    std::string executablePath;
    std::string desktopFile; // empty: not launched from a desktop file
};

ProcessFacts processFacts(int32_t pid)
{
    ProcessFacts facts;
    const std::string folder = "/proc/" + std::to_string(pid);
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink(folder + "/exe", error);
    if (!error)
        facts.executablePath = exe.string();
    std::ifstream environment(folder + "/environ", std::ios::binary);
    std::string entry;
    std::string hint;
    while (std::getline(environment, entry, '\0')) {
        if (entry.rfind("GIO_LAUNCHED_DESKTOP_FILE=", 0) == 0)
            facts.desktopFile = entry.substr(std::strlen("GIO_LAUNCHED_DESKTOP_FILE="));
        else if (entry.rfind("BAMF_DESKTOP_FILE_HINT=", 0) == 0)
            hint = entry.substr(std::strlen("BAMF_DESKTOP_FILE_HINT="));
    }
    if (facts.desktopFile.empty())
        facts.desktopFile = hint;
    return facts;
}

// "firefox-esr.desktop" (or a path to it) -> "firefox-esr".
std::string desktopFileId(const std::string& desktopFile)
{
    std::string name = std::filesystem::path(desktopFile).filename().string();
    constexpr std::string_view suffix = ".desktop";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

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

class X11Workspace::Impl final : public QAbstractNativeEventFilter {
public:
    struct Application {
        RunningApplication application;
        std::vector<ClientWindow> windows;
        uint64_t order = 0;
    };

    Impl(Runtime& runtime, RunningApplication current)
        : runtime(runtime)
        , current(std::move(current))
    {
        auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        connection = x11 ? x11->connection() : nullptr;
        if (!connection)
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        root = screen->root;
        screenWidth = screen->width_in_pixels;
        screenHeight = screen->height_in_pixels;
        resourceExtension = resourceExtensionAnswers(connection);
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection, &ewmh);
        if (!xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr)) {
            connection = nullptr;
            return;
        }
        ewmhReady = true;
        wmChangeState = atom("WM_CHANGE_STATE");
        wmState = atom("WM_STATE");
        wmSelection = atom("WM_S0");
        managerMessage = atom("MANAGER");
        // Our client's root mask gains property changes (the client list, the
        // active window, the window manager's check).
        watchEvents(root, XCB_EVENT_MASK_PROPERTY_CHANGE, /*keepMask=*/true);
        qApp->installNativeEventFilter(this);
        openStructureWatch();
        manager = readManager();
        managerProcess = manager.pid;
        watchManager();
        startAnswerWatch();
        applications = scan();
        activePid = activeProcess();
    }

    ~Impl() override
    {
        stopStructureWatch();
        if (connection)
            qApp->removeNativeEventFilter(this);
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        *alive = false;
    }

    // Whether the display answers: held longer than kDisplayAnswerBound, it
    // is told by displayWasHeld once it answers again.
    void startAnswerWatch()
    {
        answerWatch = std::make_unique<X11DisplayAnswerWatch>(runtime, kDisplayAnswerBound, kDisplayAnswerInterval,
            [this](Duration held) { owner->displayWasHeld().notify(held); });
        if (!answerWatch->start()) {
            answerWatch.reset();
            desktoplog::log("No X11 connection of its own for the display's answers: a display held by another "
                            "program is not seen");
        }
    }

    // Every top-level's map, move and restacking (SubstructureNotify on the
    // root window) and a new window manager's announcement (StructureNotify),
    // heard on a connection of the workspace's own (the toolkit takes any
    // configure notice of the root window's for a change of the screens),
    // read on a thread of its own, so that a window over the exam is seen
    // however busy the main thread is.
    void openStructureWatch()
    {
        structureConnection = xcb_connect(nullptr, nullptr);
        int ends[2] = { -1, -1 };
        if (xcb_connection_has_error(structureConnection) || ::pipe2(ends, O_CLOEXEC) != 0) {
            xcb_disconnect(structureConnection);
            structureConnection = nullptr;
            desktoplog::log("No second X11 connection: windows over the exam are seen at the watcher's looks only");
            return;
        }
        stopReading = ends[0];
        stopWriting = ends[1];
        structureResourceExtension = resourceExtensionAnswers(structureConnection);
        const xcb_window_t structureRoot = xcb_setup_roots_iterator(xcb_get_setup(structureConnection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(structureConnection, structureRoot, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(structureConnection);
        structureReader = std::thread([this] { readStructureEvents(); });
    }

    void stopStructureWatch()
    {
        if (structureReader.joinable()) {
            const char stop = 0;
            while (::write(stopWriting, &stop, 1) < 0 && errno == EINTR) { }
            structureReader.join();
        }
        if (structureConnection)
            xcb_disconnect(structureConnection);
        for (int end : { stopReading, stopWriting }) {
            if (end >= 0)
                ::close(end);
        }
    }

    // The watch's thread: reads until the display is gone or the workspace ends.
    void readStructureEvents()
    {
        const int display = xcb_get_file_descriptor(structureConnection);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(structureConnection)) {
                handleStructureEvent(*event);
                std::free(event);
            }
            // The display is gone; the program learns that on its own connection.
            if (xcb_connection_has_error(structureConnection))
                return;
            pollfd waits[2] = { { display, POLLIN, 0 }, { stopReading, POLLIN, 0 } };
            if ((::poll(waits, 2, -1) < 0 && errno != EINTR) || waits[1].revents != 0)
                return;
        }
    }

    // On the watch's thread: what the main thread must do is posted to it.
    void handleStructureEvent(const xcb_generic_event_t& event)
    {
        switch (x11EventType(event)) {
        case XCB_MAP_NOTIFY: {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(&event);
            if (map->event == root) {
                guardShownWindow(*map);
                windowShown = true;
                postWindowsChanged();
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY:
            if (reinterpret_cast<const xcb_configure_notify_event_t*>(&event)->event == root)
                postWindowsChanged();
            break;
        case XCB_CIRCULATE_NOTIFY:
            if (reinterpret_cast<const xcb_circulate_notify_event_t*>(&event)->event == root)
                postWindowsChanged();
            break;
        case XCB_REPARENT_NOTIFY:
            // A window handed back to the root window (its frame's manager ended).
            if (reinterpret_cast<const xcb_reparent_notify_event_t*>(&event)->parent == root)
                postWindowsChanged();
            break;
        case XCB_DESTROY_NOTIFY:
            onMainThread([window = reinterpret_cast<const xcb_destroy_notify_event_t*>(&event)->window](Impl& impl) {
                impl.windowDestroyed(window);
            });
            break;
        case XCB_CLIENT_MESSAGE: {
            const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(&event);
            if (client->window == root && client->type == managerMessage && client->format == 32
                && client->data.data32[1] == wmSelection)
                onMainThread([](Impl& impl) { impl.scheduleManagerCheck(); });
            break;
        }
        default:
            break;
        }
    }

    // On the watch's thread: a window that stays above every other (one that
    // bypasses the window manager) and shows on the screen is unmapped at
    // once where the guard names its client's process (as the X server knows
    // it), before the main thread judges it; the window list then hands it
    // to that judgement. Never one of the program's own.
    void guardShownWindow(const xcb_map_notify_event_t& map)
    {
        if (!map.override_redirect || !structureResourceExtension)
            return;
        const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(structureConnection, map.window);
        const int32_t pid = clientProcesses(structureConnection, { map.window }).front();
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(structureConnection, geometryCookie, nullptr);
        const bool shows = geometry && onTheScreen(geometry);
        std::free(geometry);
        if (!shows || pid <= 0 || pid == current.processIdentifier)
            return;
        const WindowKind kind = pid == managerProcess.load() ? WindowKind::WindowManager : shownWindowKind(map.window);
        {
            std::lock_guard lock(guardMutex);
            if (!shownWindowGuard || !shownWindowGuard(pid, kind))
                return;
            xcb_unmap_window(structureConnection, map.window);
            xcb_flush(structureConnection);
            guardedWindows.emplace_back(map.window, pid);
        }
    }

    // On the watch's thread: the kind the window's type names, read on the
    // watch's connection (the atoms are the server's, alike on every connection).
    WindowKind shownWindowKind(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(structureConnection,
            xcb_get_property(structureConnection, 0, window, ewmh._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 0, 32), nullptr);
        WindowKind kind = WindowKind::Ordinary;
        if (reply && reply->format == 32) {
            const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            for (int i = 0; i < count && kind == WindowKind::Ordinary; ++i)
                kind = kindOfType(types[i]);
        }
        std::free(reply);
        return kind;
    }

    WindowKind kindOfType(xcb_atom_t type) const
    {
        if (type == ewmh._NET_WM_WINDOW_TYPE_DOCK)
            return WindowKind::Panel;
        if (type == ewmh._NET_WM_WINDOW_TYPE_NOTIFICATION)
            return WindowKind::Notification;
        if (type == ewmh._NET_WM_WINDOW_TYPE_MENU || type == ewmh._NET_WM_WINDOW_TYPE_DROPDOWN_MENU
            || type == ewmh._NET_WM_WINDOW_TYPE_POPUP_MENU || type == ewmh._NET_WM_WINDOW_TYPE_TOOLTIP
            || type == ewmh._NET_WM_WINDOW_TYPE_COMBO)
            return WindowKind::Menu;
        return WindowKind::Ordinary;
    }

    // Runs `work` on the main thread while the workspace lives.
    void onMainThread(std::function<void(Impl&)> work)
    {
        runtime.mainQueue().async([this, work = std::move(work), alive = std::weak_ptr<bool>(alive)] {
            if (!alive.expired())
                work(*this);
        });
    }

    // A window was shown, moved or restacked: told once on the main thread,
    // however many changes came before it is.
    void postWindowsChanged()
    {
        if (windowsChangePosted.exchange(true))
            return;
        onMainThread([](Impl& impl) {
            impl.windowsChangePosted = false;
            impl.windowShown = false;
            impl.owner->windowsDidChange().notify();
        });
    }

    // A top-level was shown: told on the main thread while the toolkit
    // handles its next X event, before that event, so that the window's
    // program is judged before the toolkit hears more of it (its other
    // windows stacked over the exam). Not again from inside that telling.
    void tellWindowShown()
    {
        if (tellingWindowShown || !windowShown.exchange(false))
            return;
        tellingWindowShown = true;
        owner->windowsDidChange().notify();
        tellingWindowShown = false;
    }

    void windowDestroyed(xcb_window_t destroyed)
    {
        if (destroyed != XCB_NONE && (destroyed == manager.selectionOwner || destroyed == manager.checkWindow))
            scheduleManagerCheck();
        // The server may give its number to a window of another client now.
        takenOffScreen.erase(destroyed);
    }

    // The X Resource extension in a version that tells a client's process (1.2).
    static bool resourceExtensionAnswers(xcb_connection_t* connection)
    {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_res_id);
        if (!extension || !extension->present)
            return false;
        xcb_res_query_version_reply_t* version
            = xcb_res_query_version_reply(connection, xcb_res_query_version(connection, 1, 2), nullptr);
        const bool answers
            = version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
        std::free(version);
        return answers;
    }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        if (!reply)
            return XCB_ATOM_NONE;
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    }

    void watchEvents(xcb_window_t window, uint32_t mask, bool keepMask)
    {
        if (keepMask) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, window), nullptr);
            if (attributes) {
                mask |= attributes->your_event_mask;
                std::free(attributes);
            }
        }
        // Checked: a window may be gone already, which is no error of ours.
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &mask));
        std::free(error);
    }

    // The window manager as the X server tells it: the owner of the WM_S0
    // selection, or a window named by _NET_SUPPORTING_WM_CHECK that names
    // itself (the window manager's check window, gone with it).
    struct Manager {
        xcb_window_t selectionOwner = XCB_NONE;
        xcb_window_t checkWindow = XCB_NONE;
        int32_t pid = 0;
        bool running() const { return selectionOwner != XCB_NONE || checkWindow != XCB_NONE; }
        bool operator==(const Manager&) const = default;
    };

    Manager readManager()
    {
        Manager found;
        xcb_get_selection_owner_reply_t* owner
            = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, wmSelection), nullptr);
        if (owner) {
            found.selectionOwner = owner->owner;
            std::free(owner);
        }
        xcb_window_t check = XCB_NONE;
        xcb_window_t named = XCB_NONE;
        if (xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, root), &check, nullptr)
            && check != XCB_NONE
            && xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, check), &named, nullptr)
            && named == check)
            found.checkWindow = check;
        const xcb_window_t told = found.selectionOwner != XCB_NONE ? found.selectionOwner : found.checkWindow;
        if (told != XCB_NONE)
            found.pid = windowProcesses({ told }).front();
        return found;
    }

    void watchManager()
    {
        // Their destruction is the manager's end, wherever they are in the tree.
        for (xcb_window_t window : { manager.selectionOwner, manager.checkWindow }) {
            if (window != XCB_NONE)
                watchEvents(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, /*keepMask=*/false);
        }
    }

    // Reads the window manager again; a change (gone, or another one) is told
    // on a later turn.
    void checkManager()
    {
        Manager now = readManager();
        if (now == manager)
            return;
        if (now.running())
            desktoplog::log("The window manager is now the process " + std::to_string(now.pid));
        else
            desktoplog::log("The window manager is gone");
        manager = now;
        managerProcess = manager.pid;
        watchManager();
        runtime.mainQueue().async([this, alive = std::weak_ptr<bool>(alive)] {
            if (!alive.expired())
                owner->windowManagerDidChange().notify();
        });
    }

    // Runs `work` on the next turn of the main loop, once however often it
    // is asked for before then (`pending` tells that it is asked for).
    void onceOnNextTurn(bool& pending, void (Impl::*work)())
    {
        if (pending)
            return;
        pending = true;
        runtime.mainQueue().async([this, &pending, work, alive = std::weak_ptr<bool>(alive)] {
            if (alive.expired())
                return;
            pending = false;
            (this->*work)();
        });
    }

    void scheduleManagerCheck() { onceOnNextTurn(managerCheckPending, &Impl::checkManager); }

    std::vector<xcb_window_t> clientList(bool stacking)
    {
        std::vector<xcb_window_t> windows;
        xcb_ewmh_get_windows_reply_t reply;
        const xcb_get_property_cookie_t cookie
            = stacking ? xcb_ewmh_get_client_list_stacking(&ewmh, 0) : xcb_ewmh_get_client_list(&ewmh, 0);
        if (xcb_ewmh_get_windows_reply(&ewmh, cookie, &reply, nullptr)) {
            windows.assign(reply.windows, reply.windows + reply.windows_len);
            xcb_ewmh_get_windows_reply_wipe(&reply);
        }
        return windows;
    }

    xcb_get_property_cookie_t askStringProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
    {
        return xcb_get_property(connection, 0, window, property, type, 0, 1024);
    }

    std::string stringProperty(xcb_get_property_cookie_t cookie)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
        if (!reply)
            return {};
        std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
            static_cast<size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }

    ClientWindow describe(xcb_window_t id)
    {
        ClientWindow window;
        window.id = id;
        // Every question asked before the first answer is read: one round trip.
        const xcb_get_property_cookie_t pidCookie = xcb_ewmh_get_wm_pid(&ewmh, id);
        const xcb_get_property_cookie_t nameCookie = xcb_ewmh_get_wm_name(&ewmh, id);
        const xcb_get_property_cookie_t plainNameCookie = askStringProperty(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        const xcb_get_property_cookie_t classCookie = askStringProperty(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        const xcb_get_property_cookie_t stateCookie = xcb_ewmh_get_wm_state(&ewmh, id);
        const xcb_get_property_cookie_t typeCookie = xcb_ewmh_get_wm_window_type(&ewmh, id);
        uint32_t pid = 0;
        if (xcb_ewmh_get_wm_pid_reply(&ewmh, pidCookie, &pid, nullptr))
            window.pid = static_cast<int32_t>(pid);
        xcb_ewmh_get_utf8_strings_reply_t name;
        const bool named = xcb_ewmh_get_wm_name_reply(&ewmh, nameCookie, &name, nullptr);
        const std::string plainName = stringProperty(plainNameCookie);
        if (named) {
            window.title.assign(name.strings, name.strings_len);
            xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        } else {
            window.title = plainName;
        }
        // WM_CLASS is "instance\0class\0".
        const std::string wmClass = stringProperty(classCookie);
        const size_t separator = wmClass.find('\0');
        if (separator != std::string::npos)
            window.wmClass = std::string(wmClass.c_str() + separator + 1);
        xcb_ewmh_get_atoms_reply_t states;
        if (xcb_ewmh_get_wm_state_reply(&ewmh, stateCookie, &states, nullptr)) {
            for (uint32_t i = 0; i < states.atoms_len; ++i) {
                window.hidden = window.hidden || states.atoms[i] == ewmh._NET_WM_STATE_HIDDEN;
                window.above = window.above || states.atoms[i] == ewmh._NET_WM_STATE_ABOVE;
            }
            xcb_ewmh_get_atoms_reply_wipe(&states);
        }
        xcb_ewmh_get_atoms_reply_t types;
        if (xcb_ewmh_get_wm_window_type_reply(&ewmh, typeCookie, &types, nullptr)) {
            // The first type the window names that this program knows.
            for (uint32_t i = 0; i < types.atoms_len && window.kind == WindowKind::Ordinary; ++i)
                window.kind = kindOfType(types.atoms[i]);
            xcb_ewmh_get_atoms_reply_wipe(&types);
        }
        return window;
    }

    // The processes of the clients that made the windows, as the X server
    // knows them (X Resource extension): unlike _NET_WM_PID, which a client
    // writes itself, this cannot be made up. 0 where the server cannot tell
    // (a client over the network, a server without the extension).
    std::vector<int32_t> clientProcesses(const std::vector<xcb_window_t>& windows)
    {
        if (!resourceExtension)
            return std::vector<int32_t>(windows.size(), 0);
        return clientProcesses(connection, windows);
    }

    // The same on a connection whose server answers the extension.
    static std::vector<int32_t> clientProcesses(xcb_connection_t* connection, const std::vector<xcb_window_t>& windows)
    {
        std::vector<int32_t> pids(windows.size(), 0);
        std::vector<xcb_res_query_client_ids_cookie_t> cookies;
        for (xcb_window_t window : windows) {
            xcb_res_client_id_spec_t spec { window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID };
            cookies.push_back(xcb_res_query_client_ids(connection, 1, &spec));
        }
        for (size_t i = 0; i < cookies.size(); ++i) {
            xcb_res_query_client_ids_reply_t* reply = xcb_res_query_client_ids_reply(connection, cookies[i], nullptr);
            if (!reply)
                continue;
            for (xcb_res_client_id_value_iterator_t ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem;
                 xcb_res_client_id_value_next(&ids)) {
                if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)
                    && xcb_res_client_id_value_value_length(ids.data) >= 1)
                    pids[i] = static_cast<int32_t>(*xcb_res_client_id_value_value(ids.data));
            }
            std::free(reply);
        }
        return pids;
    }

    // Each window's process: the X server's answer where it has the X
    // Resource extension, else (only then) what _NET_WM_PID claims.
    std::vector<int32_t> windowProcesses(const std::vector<xcb_window_t>& windows)
    {
        if (resourceExtension)
            return clientProcesses(windows);
        std::vector<int32_t> pids;
        for (xcb_window_t window : windows) {
            uint32_t pid = 0;
            pids.push_back(xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, window), &pid, nullptr)
                    ? static_cast<int32_t>(pid)
                    : 0);
        }
        return pids;
    }

    // The children of the root window, bottom to top.
    std::vector<TopLevel> topLevels()
    {
        std::vector<TopLevel> windows;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (!tree)
            return windows;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            cookies.push_back(xcb_get_window_attributes(connection, children[i]));
        for (size_t i = 0; i < cookies.size(); ++i) {
            xcb_get_window_attributes_reply_t* attributes
                = xcb_get_window_attributes_reply(connection, cookies[i], nullptr);
            if (!attributes)
                continue; // gone meanwhile
            windows.push_back(
                { children[i], attributes->override_redirect != 0, attributes->map_state == XCB_MAP_STATE_VIEWABLE });
            std::free(attributes);
        }
        std::free(tree);
        return windows;
    }

    // The client window inside each of the top-levels: the window a program
    // made and a window manager manages (it carries WM_STATE), which is the
    // top-level itself or a window inside the manager's frame. A top-level
    // without one (a window that bypasses the manager, one mapped while no
    // manager runs, the manager's own) is its own client here. Read from the
    // X server's tree, never from the manager's lists, which a manager that
    // ended no longer keeps.
    std::map<xcb_window_t, xcb_window_t> clientsInside(const std::vector<xcb_window_t>& windows)
    {
        // Frames nest a few windows deep at most; the bound stops a tree that
        // changes under the walk.
        constexpr int kMaximumDepth = 4;
        std::map<xcb_window_t, xcb_window_t> found;
        std::vector<std::pair<xcb_window_t, xcb_window_t>> pending; // top-level, window to look at
        for (xcb_window_t window : windows)
            pending.emplace_back(window, window);
        for (int depth = 0; depth < kMaximumDepth && !pending.empty(); ++depth) {
            std::vector<xcb_get_property_cookie_t> states;
            for (const auto& [topLevel, window] : pending)
                states.push_back(xcb_get_property(connection, 0, window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
            std::vector<size_t> unresolved;
            for (size_t i = 0; i < states.size(); ++i) {
                xcb_get_property_reply_t* state = xcb_get_property_reply(connection, states[i], nullptr);
                const bool client = state && state->type != XCB_NONE;
                std::free(state);
                if (client && !found.count(pending[i].first))
                    found[pending[i].first] = pending[i].second;
                else if (!client)
                    unresolved.push_back(i);
            }
            std::vector<std::pair<size_t, xcb_query_tree_cookie_t>> trees;
            for (size_t i : unresolved) {
                if (!found.count(pending[i].first))
                    trees.emplace_back(i, xcb_query_tree(connection, pending[i].second));
            }
            std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
            for (const auto& [i, cookie] : trees) {
                xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, cookie, nullptr);
                if (!tree)
                    continue;
                const xcb_window_t* children = xcb_query_tree_children(tree);
                for (int child = 0; child < xcb_query_tree_children_length(tree); ++child)
                    next.emplace_back(pending[i].first, children[child]);
                std::free(tree);
            }
            pending = std::move(next);
        }
        return found;
    }

    // Whether the window shows on some part of the screen.
    bool onTheScreen(xcb_get_geometry_reply_t* geometry) const
    {
        const int32_t right = geometry->x + geometry->width + 2 * geometry->border_width;
        const int32_t bottom = geometry->y + geometry->height + 2 * geometry->border_width;
        return geometry->x < screenWidth && geometry->y < screenHeight && right > 0 && bottom > 0;
    }

    std::string processName(int32_t pid)
    {
        if (auto application = owner->runningApplication(pid))
            return application->localizedName;
        return std::filesystem::path(processFacts(pid).executablePath).filename().string();
    }

    // The windows as the X server stacks them, front to back: each child of
    // the root window judged by the client inside it (a frame by the window
    // the program made, a window that bypasses the window manager by
    // itself). Every other program's window in front of the backmost window
    // of this program that shows stands above the exam, whatever its type,
    // transient-for or layer.
    std::vector<WindowListEntry> windowList(WindowListOption option)
    {
        // A manager that took the selection over without a word is found at
        // the watcher's regular looks; the looks between them, for windows
        // that just showed, are kept short.
        const Duration now = runtime.monotonicNow();
        if (now - lastManagerCheck >= kManagerCheckInterval) {
            lastManagerCheck = now;
            checkManager();
        }
        const std::vector<TopLevel> stack = topLevels();
        std::vector<size_t> considered; // indices into stack, bottom to top
        std::vector<xcb_window_t> searched;
        for (size_t i = 0; i < stack.size(); ++i) {
            if (stack[i].viewable || (option == WindowListOption::All && !stack[i].overrideRedirect)) {
                considered.push_back(i);
                if (!stack[i].overrideRedirect)
                    searched.push_back(stack[i].id);
            }
        }
        const std::map<xcb_window_t, xcb_window_t> clients = clientsInside(searched);
        auto judged = [&](const TopLevel& window) {
            auto client = clients.find(window.id);
            return client != clients.end() ? client->second : window.id;
        };
        std::vector<xcb_window_t> asked;
        std::vector<xcb_get_geometry_cookie_t> geometries;
        for (size_t i : considered) {
            asked.push_back(judged(stack[i]));
            geometries.push_back(xcb_get_geometry(connection, stack[i].id));
        }
        const std::vector<int32_t> pids = windowProcesses(asked);
        std::map<size_t, int32_t> processOf;
        std::map<size_t, bool> shows;
        for (size_t k = 0; k < considered.size(); ++k) {
            processOf[considered[k]] = pids[k];
            xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, geometries[k], nullptr);
            shows[considered[k]] = geometry && stack[considered[k]].viewable && onTheScreen(geometry);
            std::free(geometry);
        }
        const int32_t self = current.processIdentifier;
        std::optional<size_t> backmostOwn;
        for (size_t i : considered) {
            if (shows[i] && processOf[i] == self) {
                backmostOwn = i;
                break;
            }
        }

        std::vector<WindowListEntry> entries;
        for (auto k = considered.rbegin(); k != considered.rend(); ++k) {
            const TopLevel& window = stack[*k];
            const bool hasClient = clients.count(window.id) != 0;
            if (!window.viewable && !hasClient)
                continue; // an unmapped window nobody manages shows nothing
            if (option == WindowListOption::OnScreenOnly && !shows[*k])
                continue;
            // A window the server names no client for may just have gone
            // with its client (the manager's frame around it goes after it):
            // what is gone shows nothing.
            if (processOf[*k] == 0 && !exists(judged(window)))
                continue;
            // This program's own windows are never judged: what they say of
            // themselves is not asked (the watcher's look stays short).
            const bool own = processOf[*k] == self;
            const ClientWindow client = own ? ClientWindow { .id = judged(window) } : describe(judged(window));
            // Whether it shows is the server's word (mapped, viewable, on
            // the screen), never what the window says of itself: a window
            // that claims to be minimised while mapped still covers the exam.
            const bool onScreen = shows[*k];
            if (option == WindowListOption::OnScreenOnly && !onScreen)
                continue;
            WindowListEntry entry;
            entry.ownerProcessIdentifier = processOf[*k];
            if (entry.ownerProcessIdentifier > 0)
                entry.ownerName = processName(entry.ownerProcessIdentifier);
            entry.name = client.title;
            entry.kind = !hasClient && manager.pid > 0 && entry.ownerProcessIdentifier == manager.pid
                ? WindowKind::WindowManager
                : client.kind;
            const bool aboveTheExam = entry.ownerProcessIdentifier != self && backmostOwn && *k > *backmostOwn;
            const bool staysAbove = window.overrideRedirect || client.above || client.kind == WindowKind::Panel
                || client.kind == WindowKind::Notification;
            entry.layer = onScreen && (aboveTheExam || staysAbove) ? kWindowAboveOthersLayer : kNormalWindowLevel;
            entry.onScreen = onScreen;
            entry.number = judged(window);
            entries.push_back(std::move(entry));
        }
        listGuardedWindows(entries);
        return entries;
    }

    bool exists(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t* attributes
            = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
        const bool found = attributes != nullptr;
        std::free(attributes);
        return found;
    }

    // The windows the guard took off the screen since the last list, in
    // front of the others, each as the window over the exam it was when it
    // showed (once, however often it showed), while it exists.
    void listGuardedWindows(std::vector<WindowListEntry>& entries)
    {
        std::vector<std::pair<xcb_window_t, int32_t>> guarded;
        {
            std::lock_guard lock(guardMutex);
            guarded.swap(guardedWindows);
        }
        std::vector<WindowListEntry> front;
        for (const auto& [window, pid] : guarded) {
            const auto listed = [window = window](const WindowListEntry& entry) { return entry.number == window; };
            if (std::any_of(entries.begin(), entries.end(), listed) || std::any_of(front.begin(), front.end(), listed))
                continue;
            if (!exists(window))
                continue; // gone already
            const ClientWindow client = describe(window);
            WindowListEntry entry;
            entry.ownerProcessIdentifier = pid;
            entry.ownerName = processName(pid);
            entry.name = client.title;
            entry.kind = client.kind;
            entry.layer = kWindowAboveOthersLayer;
            entry.onScreen = true;
            entry.number = window;
            front.push_back(std::move(entry));
        }
        entries.insert(entries.begin(), front.begin(), front.end());
    }

    int32_t activeProcess()
    {
        xcb_window_t active = XCB_NONE;
        if (!xcb_ewmh_get_active_window_reply(&ewmh, xcb_ewmh_get_active_window(&ewmh, 0), &active, nullptr)
            || active == XCB_NONE)
            return 0;
        for (const auto& [pid, application] : applications) {
            for (const ClientWindow& window : application.windows) {
                if (window.id == active)
                    return pid;
            }
        }
        return windowProcesses({ active }).front();
    }

    // The applications as the client list shows them now; the launch order of
    // those already known is kept.
    std::map<int32_t, Application> scan()
    {
        std::map<int32_t, Application> found;
        const std::vector<xcb_window_t> listed = clientList(false);
        const std::vector<int32_t> pids = windowProcesses(listed);
        for (size_t i = 0; i < listed.size(); ++i) {
            const xcb_window_t id = listed[i];
            ClientWindow window = describe(id);
            window.pid = pids[i];
            if (window.pid <= 0)
                continue;
            if (!watchedWindows.count(id) && window.pid != current.processIdentifier) {
                // Our own windows keep Qt's mask; another program's we watch for their state.
                watchEvents(id, XCB_EVENT_MASK_PROPERTY_CHANGE, /*keepMask=*/false);
                watchedWindows.insert(id);
            }
            Application& application = found[window.pid];
            application.windows.push_back(std::move(window));
        }
        std::set<xcb_window_t> kept;
        for (auto& [pid, application] : found) {
            for (const ClientWindow& window : application.windows)
                kept.insert(window.id);
            auto known = applications.find(pid);
            application.order = known != applications.end() ? known->second.order : nextOrder++;
            application.application = describeApplication(pid, application.windows);
        }
        std::erase_if(watchedWindows, [&](xcb_window_t id) { return !kept.count(id); });
        return found;
    }

    RunningApplication describeApplication(int32_t pid, const std::vector<ClientWindow>& windows)
    {
        if (pid == current.processIdentifier)
            return current;
        RunningApplication application;
        application.processIdentifier = pid;
        const ProcessFacts facts = processFacts(pid);
        application.executablePath = facts.executablePath;
        if (!facts.desktopFile.empty()) {
            application.bundleIdentifier = desktopFileId(facts.desktopFile);
            application.bundlePath = facts.desktopFile;
        } else if (!windows.empty()) {
            application.bundleIdentifier = windows.front().wmClass;
        }
        if (!windows.empty() && !windows.front().title.empty())
            application.localizedName = windows.front().title;
        else
            application.localizedName = std::filesystem::path(facts.executablePath).filename().string();
        return application;
    }

    RunningApplication withState(const Application& application) const
    {
        RunningApplication state = application.application;
        state.hidden = !application.windows.empty()
            && std::all_of(application.windows.begin(), application.windows.end(),
                [](const ClientWindow& window) { return window.hidden; });
        state.active = application.application.processIdentifier == activePid;
        state.ownsMenuBar = state.active;
        return state;
    }

    RunningApplication currentWithState() const
    {
        auto found = applications.find(current.processIdentifier);
        if (found != applications.end())
            return withState(found->second);
        RunningApplication state = current;
        state.active = current.processIdentifier == activePid;
        state.ownsMenuBar = state.active;
        return state;
    }

    const Application* find(int32_t pid) const
    {
        auto found = applications.find(pid);
        return found == applications.end() ? nullptr : &found->second;
    }

    void scheduleRefresh() { onceOnNextTurn(refreshPending, &Impl::refresh); }

    // Reads the client list again and tells what changed since the last time.
    void refresh()
    {
        std::map<int32_t, Application> previous = std::move(applications);
        applications = scan();
        const int32_t previousActive = activePid;
        activePid = activeProcess();
        std::vector<std::pair<Feed<RunningApplication>*, RunningApplication>> told;
        for (const auto& [pid, application] : applications) {
            auto before = previous.find(pid);
            if (before == previous.end()) {
                if (pid != current.processIdentifier)
                    told.emplace_back(&owner->didLaunchApplication(), withState(application));
            } else if (withState(before->second).hidden && !withState(application).hidden) {
                told.emplace_back(&owner->didUnhideApplication(), withState(application));
            }
        }
        for (const auto& [pid, application] : previous) {
            if (!applications.count(pid) && pid != current.processIdentifier) {
                RunningApplication ended = application.application;
                ended.active = false;
                told.emplace_back(&owner->didTerminateApplication(), ended);
            }
        }
        if (activePid != previousActive && activePid != 0) {
            if (const Application* active = find(activePid))
                told.emplace_back(&owner->didActivateApplication(), withState(*active));
        }
        for (auto& [feed, application] : told)
            feed->notify(application);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        tellWindowShown();
        // The window manager's windows and those taken off the screen are
        // watched for their end on the toolkit's connection.
        if (const auto* destroyed
            = x11EventAs<xcb_destroy_notify_event_t>(eventType, message, XCB_DESTROY_NOTIFY))
            windowDestroyed(destroyed->window);
        const auto* property = x11EventAs<xcb_property_notify_event_t>(eventType, message, XCB_PROPERTY_NOTIFY);
        if (!property)
            return false;
        if (property->window == root) {
            if (property->atom == ewmh._NET_CLIENT_LIST || property->atom == ewmh._NET_ACTIVE_WINDOW)
                scheduleRefresh();
            else if (property->atom == ewmh._NET_CURRENT_DESKTOP)
                tellDesktopSwitch();
            else if (property->atom == ewmh._NET_SUPPORTING_WM_CHECK)
                scheduleManagerCheck();
        } else if (watchedWindows.count(property->window)
            && (property->atom == ewmh._NET_WM_STATE || property->atom == ewmh._NET_WM_NAME)) {
            scheduleRefresh();
        }
        // Qt reads these too.
        return false;
    }

    // The desktop shown changed (whoever asked): told on a later turn.
    void tellDesktopSwitch()
    {
        runtime.mainQueue().async([this, alive = std::weak_ptr<bool>(alive)] {
            if (!alive.expired())
                owner->activeSpaceDidChange().notify();
        });
    }

    void sendToRoot(const xcb_client_message_event_t& message)
    {
        xcb_send_event(connection, 0, root,
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&message));
    }

    void iconify(xcb_window_t window)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = wmChangeState;
        message.data.data32[0] = kIconicState;
        sendToRoot(message);
    }

    X11Workspace* owner = nullptr;
    Runtime& runtime;
    RunningApplication current;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    bool resourceExtension = false;
    xcb_ewmh_connection_t ewmh {};
    bool ewmhReady = false;
    xcb_atom_t wmChangeState = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t wmSelection = XCB_ATOM_NONE;
    xcb_atom_t managerMessage = XCB_ATOM_NONE;
    Manager manager;
    Duration lastManagerCheck {};
    bool managerCheckPending = false;
    // The watch's connection and thread; set before the thread starts, like
    // root, the screen's size and `current`, which it reads.
    xcb_connection_t* structureConnection = nullptr;
    bool structureResourceExtension = false;
    int stopReading = -1;
    int stopWriting = -1;
    std::thread structureReader;
    std::atomic<bool> windowsChangePosted = false;
    std::atomic<bool> windowShown = false;
    bool tellingWindowShown = false;
    // Touched by both threads.
    std::mutex guardMutex;
    ShownWindowGuard shownWindowGuard;
    // The window manager's process, for the watch's thread.
    std::atomic<int32_t> managerProcess = 0;
    // Windows the guard took off the screen, with their client's process,
    // not yet in a window list.
    std::vector<std::pair<xcb_window_t, int32_t>> guardedWindows;
    std::map<int32_t, Application> applications;
    std::set<xcb_window_t> watchedWindows;
    std::set<uint32_t> takenOffScreen;
    int32_t activePid = 0;
    uint64_t nextOrder = 1;
    bool refreshPending = false;
    std::unique_ptr<X11DisplayAnswerWatch> answerWatch;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

X11Workspace::X11Workspace(Runtime& runtime, RunningApplication currentApplication)
    : impl_(std::make_unique<Impl>(runtime, std::move(currentApplication)))
{
    impl_->owner = this;
    if (!impl_->connection)
        desktoplog::log("No X11 connection: the workspace lists only this program");
}

X11Workspace::~X11Workspace() = default;

std::vector<RunningApplication> X11Workspace::runningApplications() const
{
    std::vector<const Impl::Application*> others;
    for (const auto& [pid, application] : impl_->applications) {
        if (pid != impl_->current.processIdentifier)
            others.push_back(&application);
    }
    std::sort(others.begin(), others.end(), [](const auto* a, const auto* b) { return a->order < b->order; });
    std::vector<RunningApplication> running { impl_->currentWithState() };
    for (const Impl::Application* application : others)
        running.push_back(impl_->withState(*application));
    return running;
}

std::optional<RunningApplication> X11Workspace::runningApplication(int32_t processIdentifier) const
{
    if (processIdentifier == impl_->current.processIdentifier)
        return impl_->currentWithState();
    const Impl::Application* application = impl_->find(processIdentifier);
    if (!application)
        return std::nullopt;
    return impl_->withState(*application);
}

RunningApplication X11Workspace::currentApplication() const { return impl_->currentWithState(); }

void X11Workspace::hideOtherApplications()
{
    if (!impl_->connection)
        return;
    for (const auto& [pid, application] : impl_->applications) {
        if (pid == impl_->current.processIdentifier)
            continue;
        for (const ClientWindow& window : application.windows)
            impl_->iconify(window.id);
    }
    xcb_flush(impl_->connection);
}

bool X11Workspace::unhide(int32_t processIdentifier)
{
    if (processIdentifier == impl_->current.processIdentifier)
        return true;
    const Impl::Application* application = impl_->find(processIdentifier);
    if (!application)
        return false;
    for (const ClientWindow& window : application->windows) {
        if (window.hidden)
            xcb_ewmh_request_change_wm_state(&impl_->ewmh, 0, window.id, XCB_EWMH_WM_STATE_REMOVE,
                impl_->ewmh._NET_WM_STATE_HIDDEN, XCB_ATOM_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    }
    xcb_flush(impl_->connection);
    return true;
}

bool X11Workspace::terminate(int32_t processIdentifier)
{
    const Impl::Application* application = impl_->find(processIdentifier);
    if (!application || processIdentifier == impl_->current.processIdentifier)
        return false;
    for (const ClientWindow& window : application->windows)
        xcb_ewmh_request_close_window(
            &impl_->ewmh, 0, window.id, XCB_CURRENT_TIME, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(impl_->connection);
    return true;
}

bool X11Workspace::forceTerminate(int32_t processIdentifier)
{
    if (!impl_->find(processIdentifier) || processIdentifier == impl_->current.processIdentifier)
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
                std::string identifier = desktopFileId(entry);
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
    if (!impl_->connection)
        return {};
    return impl_->windowList(option);
}

void X11Workspace::setShownWindowGuard(ShownWindowGuard takeOff)
{
    std::lock_guard lock(impl_->guardMutex);
    impl_->shownWindowGuard = std::move(takeOff);
}

bool X11Workspace::windowManagerRunning() const
{
    // Without a display there is no window manager to lose.
    return !impl_->connection || impl_->manager.running();
}

bool X11Workspace::takeWindowOffScreen(uint32_t windowNumber)
{
    if (!impl_->connection || windowNumber == 0
        || impl_->clientProcesses({ windowNumber }).front() == impl_->current.processIdentifier)
        return false;
    // Shown again after it was taken off: its client's connection is closed,
    // which takes every window of it for good.
    const bool cameBack = !impl_->takenOffScreen.insert(windowNumber).second;
    // Its end is heard, so that its number, once given to another window, is
    // taken for a new one.
    if (!cameBack)
        impl_->watchEvents(windowNumber, XCB_EVENT_MASK_STRUCTURE_NOTIFY, /*keepMask=*/true);
    xcb_generic_error_t* error = xcb_request_check(impl_->connection,
        cameBack ? xcb_kill_client_checked(impl_->connection, windowNumber)
                 : xcb_unmap_window_checked(impl_->connection, windowNumber));
    const bool taken = error == nullptr;
    std::free(error);
    if (!taken)
        impl_->takenOffScreen.erase(windowNumber); // gone already
    return taken;
}

bool X11Workspace::takeServiceWindowOffScreen(uint32_t windowNumber)
{
    if (!impl_->connection || windowNumber == 0
        || impl_->clientProcesses({ windowNumber }).front() == impl_->current.processIdentifier)
        return false;
    xcb_generic_error_t* error = xcb_request_check(impl_->connection, xcb_unmap_window_checked(impl_->connection, windowNumber));
    const bool taken = error == nullptr;
    std::free(error);
    return taken;
}

std::optional<std::vector<int32_t>> X11Workspace::displayClientProcesses(Error* error) const
{
    return x11::displayClientProcesses(impl_->connection, error);
}

}
