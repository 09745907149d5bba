#!/usr/bin/python3
# Writes the demo exam's settings file: an exam on the demo exam server at
# http://127.0.0.1:PORT/, unencrypted ("plnd": gzip("plnd" + gzip(XML property
# list))), with the checks a development machine fails switched off (a virtual
# machine is allowed, the program may run from its build folder) and the
# request-hash headers on. The guards that would end or switch off what a
# developer has running are off: no prohibited processes, no network traffic
# monitor (it would end the exam server and any program that moves data), the
# Bluetooth radio and cameras left alone. Its browser exam key is the same wherever it is
# opened; tools/demo-exam-keys prints it.
#
#   /usr/bin/python3 make-demo-exam.py --port PORT --output FILE
#
# demo-exam.qvt beside this script is its output for port 8410
# (make-demo-exam.py --port 8410 --output demo-exam.qvt); scripts/run writes
# one for the port its server got.
import argparse
import gzip
import plistlib

# The exam page service's port the demo asks for (the program's default).
EXAM_PAGE_SERVICE_PORT = 8706

# The program's own prohibited processes (executable, bundle identifier), which
# every exam's list is merged into: the demo lists each of them switched off.
PRESET_PROHIBITED_PROCESSES = [
    ('zoom.us', 'us.zoom.xos'), ('Skype', 'com.skype.skype'),
    ('Skype for Business', 'com.microsoft.SkypeForBusiness'),
    ('Microsoft Communicator', 'com.microsoft.Communicator'), ('Microsoft Lync', 'com.microsoft.Lync'),
    ('Element (Riot)', 'im.riot.app'), ('FaceTime', 'com.apple.FaceTime'), ('Messages', 'com.apple.iChat'),
    ('Telegram', 'ru.keepcoder.Telegram'), ('GoToMeeting', 'com.logmein.GoToMeeting'),
    ('Join.me', 'com.logmein.join.me'), ('Slack', 'com.tinyspeck.slackmacgap'),
    ('Teams', 'com.microsoft.teams'), ('webexmta', 'com.cisco.webex.webexmta'),
    ('Adium', 'com.adiumX.adiumX'), ('TeamViewer', 'com.TeamViewer.TeamViewer'), ('vncserver', ''),
    ('Chicken', 'com.geekspiff.chickenofthevnc'), ('Chicken', 'net.sourceforge.chicken'),
    ('Screenconnect', 'com.elsitech.screenconnect.client'), ('Camtasia*', 'com.techsmith.camtasia*'),
    ('Alfred*', 'com.runningwithcrayons.Alfred*'), ('Safari Networking', 'com.apple.WebKit.Networking'),
    ('Chromium Helper', ''), ('Brave Browser Helper', ''), ('Opera Helper', ''), ('Vivaldi Helper', ''),
    ('Microsoft Edge Helper', ''), ('Discord', 'com.hnc.Discord*'),
    ('plugin-container', 'org.mozilla.plugincontainer'), ('AnyDesk', 'com.philandro.anydesk'),
    ('AnyMeeting', 'com.anymeeting.electron'), ('GoToMeeting', 'com.logmein.GoToMeeting'),
    ('GoToMeeting', 'com.logmein.GoToMeeting'), ('join.me', 'com.logmein.join.me'), ('Jitsi', 'org.jitsi'),
    ('Mikogo', 'com.mikogo.xos'), ('VNC Viewer', 'com.realvnc.vncviewer'),
    ('Splashtop Business', 'com.splashtop.stb.macosx'), ('RemotePCSuite', 'com.prosoftnet.remotepcSuite'),
    ('viewer', 'com.remoteutilities.viewer'), ('Screenleap', 'com.screenleap.Screenleap'),
    ('Screen Sharing', 'com.apple.ScreenSharing'), ('Remote Desktop', 'com.apple.RemoteDesktop'),
    ('Microsoft Remote Desktop', 'com.microsoft.rdc.macos'), ('Windows App', ''), ('Jump Desktop', ''),
    ('Screens', ''), ('NoMachine', ''), ('Moonlight', ''), ('Vysor', ''), ('scrcpy', ''), ('OBS', ''),
    ('ScreenFlow', ''), ('Snagit', ''), ('Loom', ''), ('CleanShot X', ''), ('Monosnap', ''),
    ('QuickTime Player', 'com.apple.QuickTimePlayerX'), ('Reflector', ''), ('AirServer', ''),
    ('LonelyScreen', ''), ('ApowerMirror', ''), ('Mirroring360', ''), ('LetsView', ''), ('duet', ''),
    ('Luna Display', ''), ('ManyCam', ''), ('Camo', ''), ('EpocCam', ''), ('Ecamm Live', ''),
    ('Cluely', 'com.cluely.app'), ('Interview Coder', ''), ('Webex', ''), ('Cisco Webex Meetings', ''),
    ('BlueJeans', ''), ('Chime', ''), ('RingCentral', ''), ('Steam', ''),
]


def switched_off_presets():
    # Entries equal in every field are merged as one: the index keeps the
    # repeated presets apart.
    return [{"active": False, "executable": executable, "identifier": identifier,
             "description": "Not prohibited in the demo exam (%d)" % index}
            for index, (executable, identifier) in enumerate(PRESET_PROHIBITED_PROCESSES)]


def settings(port):
    base = f"http://127.0.0.1:{port}"
    return {
        "qvtConfigPurpose": 0,
        "startURL": f"{base}/",
        "quitURL": f"{base}/quit",
        "quitURLConfirm": False,
        "allowQuit": True,
        # The exam page fills the screen, as in a kiosk (0, the default, is a
        # window of the main page).
        "browserViewMode": 1,
        "allowVirtualMachine": True,
        "forceAppFolderInstall": False,
        "sendBrowserExamKey": True,
        "allowDeveloperConsole": False,
        "URLFilterEnable": False,
        "examPageServicePort": EXAM_PAGE_SERVICE_PORT,
        "examKeySalt": bytes(range(100, 132)),
        # Named here, the download folder is the same for every user: its default
        # (the user's home folder) would make the browser exam key differ per user.
        "downloadDirectoryOSX": "~/Downloads",
        # A developer's own programs keep running and their devices keep working.
        "prohibitedProcesses": switched_off_presets(),
        "disableProcessDataTransmissionMonitor": True,
        "disableBluetooth": False,
        "blockMoreThanOneCamera": False,
        "blockObsCamera": False,
    }


def settings_file(port):
    xml = plistlib.dumps(settings(port), fmt=plistlib.FMT_XML, sort_keys=True)
    return gzip.compress(b"plnd" + gzip.compress(xml, mtime=0), mtime=0)


def main():
    parser = argparse.ArgumentParser(description="Writes the demo exam's settings file.")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    if not 0 < options.port < 65536:
        parser.error("the port must lie between 1 and 65535")
    with open(options.output, "wb") as output:
        output.write(settings_file(options.port))


if __name__ == "__main__":
    main()
