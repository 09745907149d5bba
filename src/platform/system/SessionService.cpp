#include "platform/system/SessionService.h"

#include "platform/core/Files.h"

#include <array>

namespace lorvane::sessionservice {

namespace {

// The session's services by their executable's file name; a name ending in
// "*" names a family by its beginning. No interpreter, emulator, debugger or
// terminal is among them: they run what they are given.
constexpr std::string_view kServiceNames[] = {
    // display servers, window managers, shells and session managers
    "Xorg", "Xwayland", "gnome-shell", "gnome-session-binary", "gnome-session-ctl", "mutter", "metacity", "kwin_x11",
    "kwin_wayland", "plasmashell", "ksmserver", "kded5", "kded6", "kglobalaccel", "kglobalacceld", "xfce4-session",
    "xfwm4", "xfsettingsd", "xfconfd", "xfdesktop", "cinnamon", "cinnamon-session", "mate-session", "marco",
    "mate-settings-daemon", "openbox", "lxsession", "lxqt-session", "lxqt-globalkeysd", "budgie-wm", "budgie-daemon",
    "systemd",
    // panels and docks
    "xfce4-panel", "mate-panel", "lxpanel", "lxqt-panel", "budgie-panel", "tint2", "plank",
    // notification daemons
    "xfce4-notifyd", "notification-daemon", "mate-notification-daemon", "lxqt-notificationd", "dunst", "notify-osd",
    // sound, message bus, input methods, keyring and agents
    "pipewire", "pipewire-pulse", "wireplumber", "pulseaudio", "dbus-daemon", "dbus-broker", "dbus-broker-launch",
    "ibus-daemon", "ibus-x11", "ibus-dconf", "ibus-portal", "ibus-engine-simple", "fcitx5", "gnome-keyring-daemon",
    "ssh-agent", "gpg-agent", "polkit-gnome-authentication-agent-1", "polkit-mate-authentication-agent-1",
    "lxpolkit", "lxqt-policykit-agent",
    // portals, settings, accessibility and file-system helpers of the desktop
    "xdg-desktop-portal", "xdg-desktop-portal-gtk", "xdg-desktop-portal-gnome", "xdg-desktop-portal-kde",
    "xdg-desktop-portal-xapp", "xdg-document-portal", "xdg-permission-store", "dconf-service", "at-spi-bus-launcher",
    "at-spi2-registryd", "gvfsd", "gvfsd-fuse", "gvfsd-metadata", "gvfsd-trash", "gvfs-udisks2-volume-monitor",
    "gvfs-gphoto2-volume-monitor", "gvfs-mtp-volume-monitor", "gvfs-afc-volume-monitor", "gvfs-goa-volume-monitor",
    "gsd-*", "csd-*",
};

// The folders of the system's programs and libraries, which only the
// administrator can write (/usr/local is left out: it is the administrator's
// own, often writable by a group of users).
constexpr std::array<std::string_view, 14> kSystemFolders = { "/usr/bin/", "/usr/sbin/", "/usr/lib/", "/usr/lib32/",
    "/usr/lib64/", "/usr/libx32/", "/usr/libexec/", "/usr/share/", "/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/",
    "/libx32/" };

bool isSystemFile(std::string_view path)
{
    for (std::string_view folder : kSystemFolders) {
        if (path.starts_with(folder) && path.size() > folder.size())
            return true;
    }
    return false;
}

bool isServiceName(std::string_view name)
{
    for (std::string_view service : kServiceNames) {
        if (service.ends_with('*') ? name.starts_with(service.substr(0, service.size() - 1)) : name == service)
            return true;
    }
    return false;
}

}

std::string whyNotSessionService(Processes& processes, int32_t pid)
{
    if (pid < 1)
        return "it is no process of its own";
    const std::string path = processes.executablePath(pid);
    if (path.empty())
        return "its program cannot be read";
    if (!isSystemFile(path) || !isServiceName(files::fileNameOf(path)))
        return "its program (" + path + ") is none of the session's services";
    Error error;
    const std::optional<ProcessCode> code = processes.processCode(pid, &error);
    if (!code)
        return "what runs in it cannot be read (" + error.summary() + ")";
    // The pid now names another process: what was read is not its.
    if (processes.executablePath(pid) != path)
        return "it ended while it was looked at";
    if (!code->sameFilesAsThisProgram)
        return "it sees other files under the system's paths (a mount namespace of its own)";
    if (code->tracerProcessID != 0)
        return "it is traced by process " + std::to_string(code->tracerProcessID) + " (a debugger)";
    for (const std::string& file : code->executableFiles) {
        if (!isSystemFile(file))
            return file + " is loaded into it";
    }
    if (code->fileCodeChanged)
        return "code of its program or its libraries was changed in it";
    return {};
}

bool isSessionService(Processes& processes, int32_t pid)
{
    return whyNotSessionService(processes, pid).empty();
}

}
