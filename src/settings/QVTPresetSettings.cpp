#include "settings/QVTPresetSettings.h"

#include <string_view>

namespace lorvane {
namespace {

enum class Kill { Plain, Strong };

struct PresetProcess {
    std::string_view executable;
    std::string_view identifier; // empty: none
    Kill kill;
    std::string_view description; // empty: the template's
};

constexpr std::string_view kBrowserHelperNote
    = "This stops video conferencing and screen sharing, without having to quit the browser.";
constexpr std::string_view kFirefoxNote
    = "Firefox: This stops video conferencing and screen sharing, without having to "
      "quit the browser. Users have to restore their open tabs afterwards though.";
constexpr std::string_view kVncServerNote = "The user will have to deactivate/uninstall RealVNC server to use QVT.";

// The preset prohibited processes, in the order the preferences window shows
// them. A trailing "*" is part of the name: a pattern for the process model.
// The two identical GoToMeeting entries are kept: stored lists and the
// configuration key depend on the exact list.
constexpr PresetProcess kPresetProcesses[] = {
    { "zoom.us", "us.zoom.xos", Kill::Plain, {} },
    { "Skype", "com.skype.skype", Kill::Plain, {} },
    { "Skype for Business", "com.microsoft.SkypeForBusiness", Kill::Plain, {} },
    { "Microsoft Communicator", "com.microsoft.Communicator", Kill::Plain, {} },
    { "Microsoft Lync", "com.microsoft.Lync", Kill::Plain, {} },
    { "Element (Riot)", "im.riot.app", Kill::Plain, {} },
    { "FaceTime", "com.apple.FaceTime", Kill::Plain, {} },
    { "Messages", "com.apple.iChat", Kill::Plain, {} },
    { "Telegram", "ru.keepcoder.Telegram", Kill::Plain, {} },
    { "GoToMeeting", "com.logmein.GoToMeeting", Kill::Plain, {} },
    { "Join.me", "com.logmein.join.me", Kill::Plain, {} },
    { "Slack", "com.tinyspeck.slackmacgap", Kill::Plain, {} },
    { "Teams", "com.microsoft.teams", Kill::Plain, {} },
    { "webexmta", "com.cisco.webex.webexmta", Kill::Plain, {} },
    { "Adium", "com.adiumX.adiumX", Kill::Plain, {} },
    { "TeamViewer", "com.TeamViewer.TeamViewer", Kill::Plain, {} },
    { "vncserver", {}, Kill::Plain, kVncServerNote },
    { "Chicken", "com.geekspiff.chickenofthevnc", Kill::Plain, {} },
    { "Chicken", "net.sourceforge.chicken", Kill::Plain, {} },
    { "Screenconnect", "com.elsitech.screenconnect.client", Kill::Plain, {} },
    { "Camtasia*", "com.techsmith.camtasia*", Kill::Plain, {} },
    { "Alfred*", "com.runningwithcrayons.Alfred*", Kill::Plain, {} },
    { "Safari Networking", "com.apple.WebKit.Networking", Kill::Strong, kBrowserHelperNote },
    { "Chromium Helper", {}, Kill::Strong, kBrowserHelperNote },
    { "Brave Browser Helper", {}, Kill::Strong, kBrowserHelperNote },
    { "Opera Helper", {}, Kill::Strong, kBrowserHelperNote },
    { "Vivaldi Helper", {}, Kill::Strong, kBrowserHelperNote },
    { "Microsoft Edge Helper", {}, Kill::Strong, kBrowserHelperNote },
    { "Discord", "com.hnc.Discord*", Kill::Plain, {} },
    { "plugin-container", "org.mozilla.plugincontainer", Kill::Strong, kFirefoxNote },
    { "AnyDesk", "com.philandro.anydesk", Kill::Strong, {} },
    { "AnyMeeting", "com.anymeeting.electron", Kill::Strong, {} },
    { "GoToMeeting", "com.logmein.GoToMeeting", Kill::Strong, {} },
    { "GoToMeeting", "com.logmein.GoToMeeting", Kill::Strong, {} },
    { "join.me", "com.logmein.join.me", Kill::Strong, {} },
    { "Jitsi", "org.jitsi", Kill::Strong, {} },
    { "Mikogo", "com.mikogo.xos", Kill::Strong, {} },
    { "VNC Viewer", "com.realvnc.vncviewer", Kill::Strong, {} },
    { "Splashtop Business", "com.splashtop.stb.macosx", Kill::Strong, {} },
    { "RemotePCSuite", "com.prosoftnet.remotepcSuite", Kill::Strong, {} },
    { "viewer", "com.remoteutilities.viewer", Kill::Strong, {} },
    { "Screenleap", "com.screenleap.Screenleap", Kill::Strong, {} },
    { "Screen Sharing", "com.apple.ScreenSharing", Kill::Strong, {} },
    { "Remote Desktop", "com.apple.RemoteDesktop", Kill::Strong, {} },
    { "Microsoft Remote Desktop", "com.microsoft.rdc.macos", Kill::Strong, {} },
    { "Windows App", {}, Kill::Strong, {} },
    { "Jump Desktop", {}, Kill::Strong, {} },
    { "Screens", {}, Kill::Strong, {} },
    { "NoMachine", {}, Kill::Strong, {} },
    { "Moonlight", {}, Kill::Strong, {} },
    { "Vysor", {}, Kill::Strong, {} },
    { "scrcpy", {}, Kill::Strong, {} },
    { "OBS", {}, Kill::Strong, {} },
    { "ScreenFlow", {}, Kill::Strong, {} },
    { "Snagit", {}, Kill::Strong, {} },
    { "Loom", {}, Kill::Strong, {} },
    { "CleanShot X", {}, Kill::Strong, {} },
    { "Monosnap", {}, Kill::Strong, {} },
    { "QuickTime Player", "com.apple.QuickTimePlayerX", Kill::Strong, {} },
    { "Reflector", {}, Kill::Strong, {} },
    { "AirServer", {}, Kill::Strong, {} },
    { "LonelyScreen", {}, Kill::Strong, {} },
    { "ApowerMirror", {}, Kill::Strong, {} },
    { "Mirroring360", {}, Kill::Strong, {} },
    { "LetsView", {}, Kill::Strong, {} },
    { "duet", {}, Kill::Strong, {} },
    { "Luna Display", {}, Kill::Strong, {} },
    { "ManyCam", {}, Kill::Strong, {} },
    { "Camo", {}, Kill::Strong, {} },
    { "EpocCam", {}, Kill::Strong, {} },
    { "Ecamm Live", {}, Kill::Strong, {} },
    { "Cluely", "com.cluely.app", Kill::Strong, {} },
    { "Interview Coder", {}, Kill::Strong, {} },
    { "Webex", {}, Kill::Strong, {} },
    { "Cisco Webex Meetings", {}, Kill::Strong, {} },
    { "BlueJeans", {}, Kill::Strong, {} },
    { "Chime", {}, Kill::Strong, {} },
    { "RingCentral", {}, Kill::Strong, {} },
    { "Steam", {}, Kill::Strong, {} },
};

// Only what differs from the item template; the template fills in the rest.
Value presetEntry(const PresetProcess& process)
{
    Value::Dictionary entry { { "executable", Value(process.executable) } };
    if (!process.identifier.empty())
        entry.emplace("identifier", Value(process.identifier));
    if (process.kill == Kill::Strong)
        entry.emplace("strongKill", Value(true));
    if (!process.description.empty())
        entry.emplace("description", Value(process.description));
    return Value(std::move(entry));
}

}

// static
Value::Dictionary QVTPresetSettings::defaultSettings()
{
    Value::Array processes;
    processes.reserve(std::size(kPresetProcesses));
    for (const auto& process : kPresetProcesses)
        processes.push_back(presetEntry(process));
    Value::Dictionary root { { "prohibitedProcesses", Value(std::move(processes)) } };
    return { { "rootSettings", Value(std::move(root)) } };
}

// static
Value::Dictionary QVTPresetSettings::defaultExamSettings()
{
    Value::Dictionary root { { "allowPreferencesWindow", Value(false) } };
    return { { "rootSettings", Value(std::move(root)) } };
}

}
