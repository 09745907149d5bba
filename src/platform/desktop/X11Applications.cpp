#include "platform/desktop/X11Applications.h"

#include "platform/runtime/Runtime.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace lorvane {

namespace {

constexpr uint32_t kIconicState = 3; // ICCCM WM_STATE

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

}

std::string x11::desktopFileId(const std::string& desktopFile)
{
    std::string name = std::filesystem::path(desktopFile).filename().string();
    constexpr std::string_view suffix = ".desktop";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

X11Applications::X11Applications(X11Connection& connection, Runtime& runtime, Workspace& feeds, RunningApplication current)
    : connection_(connection)
    , runtime_(runtime)
    , feeds_(feeds)
    , current_(std::move(current))
{
    if (!connection_.ready())
        return;
    applications_ = scan();
    activePid_ = activeProcess();
}

X11Applications::~X11Applications() { *alive_ = false; }

std::vector<RunningApplication> X11Applications::runningApplications() const
{
    std::vector<const Application*> others;
    for (const auto& [pid, application] : applications_) {
        if (pid != current_.processIdentifier)
            others.push_back(&application);
    }
    std::sort(others.begin(), others.end(), [](const auto* a, const auto* b) { return a->order < b->order; });
    std::vector<RunningApplication> running { currentApplication() };
    for (const Application* application : others)
        running.push_back(withState(*application));
    return running;
}

std::optional<RunningApplication> X11Applications::runningApplication(int32_t pid) const
{
    if (pid == current_.processIdentifier)
        return currentApplication();
    const Application* application = find(pid);
    if (!application)
        return std::nullopt;
    return withState(*application);
}

RunningApplication X11Applications::currentApplication() const
{
    if (const Application* found = find(current_.processIdentifier))
        return withState(*found);
    RunningApplication state = current_;
    state.active = current_.processIdentifier == activePid_;
    state.ownsMenuBar = state.active;
    return state;
}

std::string X11Applications::processName(int32_t pid) const
{
    if (std::optional<RunningApplication> application = runningApplication(pid))
        return application->localizedName;
    return std::filesystem::path(processFacts(pid).executablePath).filename().string();
}

bool X11Applications::runsOther(int32_t pid) const { return pid != current_.processIdentifier && find(pid); }

void X11Applications::hideOthers()
{
    if (!connection_.ready())
        return;
    for (const auto& [pid, application] : applications_) {
        if (pid == current_.processIdentifier)
            continue;
        for (const ClientWindow& window : application.windows)
            iconify(window.id);
    }
    xcb_flush(connection_.connection);
}

bool X11Applications::unhide(int32_t pid)
{
    if (pid == current_.processIdentifier)
        return true;
    const Application* application = find(pid);
    if (!application)
        return false;
    for (const ClientWindow& window : application->windows) {
        if (window.hidden)
            xcb_ewmh_request_change_wm_state(&connection_.ewmh, 0, window.id, XCB_EWMH_WM_STATE_REMOVE,
                connection_.ewmh._NET_WM_STATE_HIDDEN, XCB_ATOM_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    }
    xcb_flush(connection_.connection);
    return true;
}

bool X11Applications::terminate(int32_t pid)
{
    const Application* application = find(pid);
    if (!application || pid == current_.processIdentifier)
        return false;
    for (const ClientWindow& window : application->windows)
        xcb_ewmh_request_close_window(
            &connection_.ewmh, 0, window.id, XCB_CURRENT_TIME, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(connection_.connection);
    return true;
}

void X11Applications::propertyChanged(const xcb_property_notify_event_t& property)
{
    const xcb_ewmh_connection_t& ewmh = connection_.ewmh;
    if (property.window == connection_.root) {
        if (property.atom == ewmh._NET_CLIENT_LIST || property.atom == ewmh._NET_ACTIVE_WINDOW)
            scheduleRefresh();
    } else if (watchedWindows_.count(property.window)
        && (property.atom == ewmh._NET_WM_STATE || property.atom == ewmh._NET_WM_NAME)) {
        scheduleRefresh();
    }
}

// The applications as the client list shows them now; the launch order of
// those already known is kept.
std::map<int32_t, X11Applications::Application> X11Applications::scan()
{
    std::map<int32_t, Application> found;
    std::vector<xcb_window_t> listed;
    xcb_ewmh_get_windows_reply_t reply;
    if (xcb_ewmh_get_windows_reply(&connection_.ewmh, xcb_ewmh_get_client_list(&connection_.ewmh, 0), &reply, nullptr)) {
        listed.assign(reply.windows, reply.windows + reply.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&reply);
    }
    const std::vector<int32_t> pids = connection_.windowProcesses(listed);
    for (size_t i = 0; i < listed.size(); ++i) {
        const xcb_window_t id = listed[i];
        ClientWindow window = connection_.describe(id);
        window.pid = pids[i];
        if (window.pid <= 0)
            continue;
        if (!watchedWindows_.count(id) && window.pid != current_.processIdentifier) {
            // Our own windows keep Qt's mask; another program's we watch for their state.
            connection_.watchEvents(id, XCB_EVENT_MASK_PROPERTY_CHANGE, /*keepMask=*/false);
            watchedWindows_.insert(id);
        }
        Application& application = found[window.pid];
        application.windows.push_back(std::move(window));
    }
    std::set<xcb_window_t> kept;
    for (auto& [pid, application] : found) {
        for (const ClientWindow& window : application.windows)
            kept.insert(window.id);
        auto known = applications_.find(pid);
        application.order = known != applications_.end() ? known->second.order : nextOrder_++;
        application.application = describeApplication(pid, application.windows);
    }
    std::erase_if(watchedWindows_, [&](xcb_window_t id) { return !kept.count(id); });
    return found;
}

RunningApplication X11Applications::describeApplication(int32_t pid, const std::vector<ClientWindow>& windows) const
{
    if (pid == current_.processIdentifier)
        return current_;
    RunningApplication application;
    application.processIdentifier = pid;
    const ProcessFacts facts = processFacts(pid);
    application.executablePath = facts.executablePath;
    if (!facts.desktopFile.empty()) {
        application.bundleIdentifier = x11::desktopFileId(facts.desktopFile);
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

RunningApplication X11Applications::withState(const Application& application) const
{
    RunningApplication state = application.application;
    state.hidden = !application.windows.empty()
        && std::all_of(application.windows.begin(), application.windows.end(),
            [](const ClientWindow& window) { return window.hidden; });
    state.active = application.application.processIdentifier == activePid_;
    state.ownsMenuBar = state.active;
    return state;
}

const X11Applications::Application* X11Applications::find(int32_t pid) const
{
    auto found = applications_.find(pid);
    return found == applications_.end() ? nullptr : &found->second;
}

int32_t X11Applications::activeProcess()
{
    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(&connection_.ewmh, xcb_ewmh_get_active_window(&connection_.ewmh, 0), &active,
            nullptr)
        || active == XCB_NONE)
        return 0;
    for (const auto& [pid, application] : applications_) {
        for (const ClientWindow& window : application.windows) {
            if (window.id == active)
                return pid;
        }
    }
    return connection_.windowProcesses({ active }).front();
}

void X11Applications::scheduleRefresh()
{
    if (refreshPending_)
        return;
    refreshPending_ = true;
    runtime_.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        refreshPending_ = false;
        refresh();
    });
}

void X11Applications::refresh()
{
    std::map<int32_t, Application> previous = std::move(applications_);
    applications_ = scan();
    const int32_t previousActive = activePid_;
    activePid_ = activeProcess();
    std::vector<std::pair<Feed<RunningApplication>*, RunningApplication>> told;
    for (const auto& [pid, application] : applications_) {
        auto before = previous.find(pid);
        if (before == previous.end()) {
            if (pid != current_.processIdentifier)
                told.emplace_back(&feeds_.didLaunchApplication(), withState(application));
        } else if (withState(before->second).hidden && !withState(application).hidden) {
            told.emplace_back(&feeds_.didUnhideApplication(), withState(application));
        }
    }
    for (const auto& [pid, application] : previous) {
        if (!applications_.count(pid) && pid != current_.processIdentifier) {
            RunningApplication ended = application.application;
            ended.active = false;
            told.emplace_back(&feeds_.didTerminateApplication(), ended);
        }
    }
    if (activePid_ != previousActive && activePid_ != 0) {
        if (const Application* active = find(activePid_))
            told.emplace_back(&feeds_.didActivateApplication(), withState(*active));
    }
    for (auto& [feed, application] : told)
        feed->notify(application);
}

void X11Applications::iconify(xcb_window_t window)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = connection_.wmChangeState;
    message.data.data32[0] = kIconicState;
    xcb_send_event(connection_.connection, 0, connection_.root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, reinterpret_cast<const char*>(&message));
}

}
