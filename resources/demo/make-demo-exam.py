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
        "prohibitedProcesses": [],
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
