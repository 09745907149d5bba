#include "app/QVTRemoteAccessProcessNames.h"

namespace lorvane {

const std::vector<std::string>& QVTRemoteAccessProcessNames()
{
    static const std::vector<std::string> names = { "ScreensharingAgent", "AppleVNCServer", "screensharingd",
        "ARDAgent", "RemoteDesktopAgent", "TeamViewer", "TeamViewer_Desktop", "TeamViewer_Service", "AnyDesk",
        "RustDesk", "rustdesk", "Splashtop Streamer", "SRAgent", "SRServer", "chrome-remote-desktop-host",
        "remoting_host", "ScreenConnect.ClientService", "Parsec", "vncserver", "OSXvnc-server", "x11vnc", "ZohoAssist",
        "TeamViewerQS", "TeamViewer_Host", "LogMeIn", "LogMeInGUI", "GoToAssist", "GoToMyPC", "JumpDesktopConnect",
        "ScreensConnect", "RemotePC", "RemotePCService", "vncagent", "vncserverui", "VNC Server", "nxserver", "nxnode",
        "nxd", "SplashtopStreamer", "SplashtopSOS", "ScreenConnect Client", "bomgar-scc", "sdcust", "dwagent",
        "dwagsvc", "meshagent", "ISLLight", "ISLAlwaysOn", "AteraAgent", "ninjarmm-macagent", "Supremo",
        "SupremoHelper", "remoting_me2me_host", "sunshine", "Deskreen" };
    return names;
}

}
