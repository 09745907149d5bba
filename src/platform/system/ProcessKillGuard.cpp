#include "platform/system/ProcessKillGuard.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>

namespace lorvane::processkill {

namespace {

constexpr std::string_view kSessionServiceNames[] = {
    // display servers, window managers, shells and session managers
    "Xorg", "Xwayland", "gnome-shell", "gnome-session-binary", "mutter", "kwin_x11", "kwin_wayland", "plasmashell",
    "ksmserver", "kded5", "kded6", "kglobalaccel", "xfce4-session", "xfwm4", "xfsettingsd", "cinnamon",
    "cinnamon-session", "mate-session", "marco", "openbox", "lxsession",
    // panels and docks
    "xfce4-panel", "mate-panel", "lxpanel", "lxqt-panel", "budgie-panel", "tint2",
    // notification daemons
    "xfce4-notifyd", "notification-daemon", "mate-notification-daemon", "lxqt-notificationd", "dunst", "notify-osd",
    // sound, message bus, input methods, keyring and agents, portals
    "pipewire", "pipewire-pulse", "wireplumber", "pulseaudio", "dbus-daemon", "dbus-broker", "dbus-broker-launch",
    "ibus-daemon", "fcitx5", "gnome-keyring-daemon", "gnome-software", "ssh-agent", "gpg-agent", "xdg-desktop-portal",
};
constexpr std::string_view kSystemFolder = "/usr/";
constexpr std::array<std::string_view, 3> kSystemHelperFolders = { "/usr/libexec/", "/usr/sbin/", "/usr/lib/systemd/" };

}

bool isDesktopSessionService(std::string_view name, std::string_view executablePath)
{
    for (std::string_view folder : kSystemHelperFolders) {
        if (executablePath.starts_with(folder))
            return true;
    }
    if (!executablePath.starts_with(kSystemFolder))
        return false;
    const std::string fileName = std::filesystem::path(executablePath).filename().string();
    for (std::string_view service : kSessionServiceNames) {
        if (service == name || service == fileName)
            return true;
    }
    return false;
}

bool isDesktopSessionService(Processes& processes, int32_t pid)
{
    const std::string path = processes.executablePath(pid);
    return isDesktopSessionService(std::filesystem::path(path).filename().string(), path);
}

bool isThisProgramOrItsDescendant(Processes& processes, int32_t pid)
{
    // A chain of parents ends at the first process (1) or a kernel thread (0);
    // the bound only stops a table that changes under the walk from looping.
    constexpr int kMaximumDepth = 4096;
    int32_t self = processes.currentProcessID();
    int32_t current = pid;
    for (int depth = 0; depth < kMaximumDepth && current > 1; ++depth) {
        if (current == self)
            return true;
        std::optional<int32_t> parent = processes.parentProcessID(current);
        if (!parent)
            return false;
        current = *parent;
    }
    return false;
}

std::vector<int32_t> startersOf(Processes& processes, int32_t pid)
{
    constexpr int kMaximumDepth = 4096;
    std::set<int32_t> programAndItsStarters;
    for (int32_t current = processes.currentProcessID(); current > 1 && programAndItsStarters.size() < kMaximumDepth;) {
        programAndItsStarters.insert(current);
        std::optional<int32_t> parent = processes.parentProcessID(current);
        if (!parent)
            break;
        current = *parent;
    }
    std::vector<int32_t> starters;
    std::optional<int32_t> parent = processes.parentProcessID(pid);
    while (parent && *parent > 1 && starters.size() < kMaximumDepth) {
        const int32_t starter = *parent;
        if (programAndItsStarters.contains(starter) || isDesktopSessionService(processes, starter))
            break;
        std::optional<uint32_t> owner = processes.effectiveUserID(starter);
        if (!owner || *owner != processes.currentUserID())
            break;
        starters.push_back(starter);
        parent = processes.parentProcessID(starter);
    }
    return starters;
}

SignalResult killProcessOfCurrentUser(
    Processes& processes, int32_t pid, std::string_view expectedExecutablePath, Descendants descendants)
{
    if (pid < 1)
        return SignalResult { EINVAL };
    if (pid == processes.currentProcessID())
        return SignalResult { EPERM };
    if (descendants == Descendants::Spare && isThisProgramOrItsDescendant(processes, pid))
        return SignalResult { EPERM };
    if (isDesktopSessionService(processes, pid))
        return SignalResult { EPERM };
    std::optional<uint32_t> owner = processes.effectiveUserID(pid);
    if (!owner)
        return SignalResult { ESRCH };
    if (*owner != processes.currentUserID())
        return SignalResult { EPERM };
    if (!expectedExecutablePath.empty() && processes.executablePath(pid) != expectedExecutablePath)
        return SignalResult { ESRCH };
    return processes.sendSignal(pid, ProcessSignal::Kill);
}

}
