#!/usr/bin/python3
"""The exam page asks the program's exam page service (a WebSocket on 127.0.0.1) for the machine's
information, the processes the program killed and "HighDataTansmittingProcesses", which carries the
session state, and gets the replies the exam page protocol gives: the machine facts of this
machine, the prohibited application the program ended at its start, the traffic records, the
blocked domains, the watchers' health, and at the quit the closing reason."""
import json
import os
import re

from exam_pages import WINDOW_CLIENT, page, prohibited, serve_pages, write_exam
from harness import LORVANE, Road, main, wait_until, windows_of

# The prohibited application running when the exam starts: a window of another program, launched as
# if from a desktop entry of its own, which makes it an application with that identifier.
APPLICATION_ID = "org.lorvane.E2eForbiddenChat"
APPLICATION_TITLE = "Forbidden chat"

SERVICE_PAGE = """
<p id="status">Asking the exam page service ...</p>
<pre id="replies" style="white-space: pre-wrap; font-size: 11px"></pre>
"""

SERVICE_SCRIPT = """
var status = document.getElementById("status");
var socket = new WebSocket("ws://127.0.0.1:%(port)d");
var waiting = null;
var replies = document.getElementById("replies");
socket.onmessage = function (message) {
  var resolve = waiting;
  waiting = null;
  if (replies.childNodes.length < 4)
    replies.appendChild(document.createTextNode(message.data + "\\n\\n"));
  resolve(message.data);
};
socket.onerror = function () { report("error", "the WebSocket failed"); };
function ask(request) {
  return new Promise(function (resolve) { waiting = resolve; socket.send(JSON.stringify(request)); });
}
socket.onopen = async function () {
  await report("MacAddress", await ask({ Handler: "MacAddress" }));
  await report("QVTVersion", await ask({ Handler: "QVTVersion", Opts: { page: "exam" } }));
  await report("unknown", await ask({ Handler: "HighDataTransmittingProcesses" }));
  // The page tries to leave for a host the URL filter does not allow: the program refuses it and
  // records its domain as blocked, which the session state then carries.
  location.href = "%(blocked)s";
  var session = null;
  for (var tries = 0; tries < 200; ++tries) {
    session = await ask({ Handler: "HighDataTansmittingProcesses", Opts: { exam: "road 3" } });
    if (JSON.parse(session).blockedDomains.length > 0)
      break;
    await new Promise(function (resolve) { setTimeout(resolve, 100); });
  }
  await report("session", session);
  status.textContent = "Replies reported; following the quit link ...";
  // The program holds the quit for the page, which keeps asking for the closing reason.
  var reason = "";
  setInterval(async function () {
    var reply = JSON.parse(await ask({ Handler: "HighDataTansmittingProcesses" }));
    if (reply.qvtClosingReason !== reason) {
      reason = reply.qvtClosingReason;
      report("closing", JSON.stringify(reply));
    }
  }, 250);
  location.href = "/quit";
};
"""


def mac_addresses():
    """The hardware addresses of this machine's adapters, upper case."""
    found = set()
    for name in os.listdir("/sys/class/net"):
        try:
            with open("/sys/class/net/%s/address" % name) as address:
                found.add(address.read().strip().upper())
        except OSError:
            pass
    return found


def memory_bytes():
    with open("/proc/meminfo") as meminfo:
        return int(re.search(r"^MemTotal:\s+(\d+) kB", meminfo.read(), re.MULTILINE).group(1)) * 1024


MACHINE_KEYS = {"qvtVersion", "MachineGUID", "MonitorCount", "BatteryAvailable", "OnLineMacAddress",
                "OfflineMacAddress", "SystemManufacturer", "SystemModel", "SystemType", "SystemDrive",
                "SystemDirectory", "OSCaption", "ProcessorName", "DisplayType", "NumberOfLogicalProcessors",
                "NumberOfProcessors", "TotalPhysicalMemory", "BuiltinCamera", "war"}
SESSION_KEYS = {"DevicePluggingUnPluggingCountsDuringExam", "blockedDomains", "qvtClosingReason",
                "exitQVTFromBrowser", "watcherHealthStatuses", "loggerIsWriterAlive", "loggerQueueDepth",
                "loggerSecondsSinceLastFlush", "overallHealthy"}
PROCESS_KEYS = {"processesKilledOnQVTStart", "processesKilledByQVT", "processesHighDataSender",
                "processesTransferredLowData", "whitelistedProcessesDataTransfers", "renamedProcessesKilledByQVT",
                "killedProcessesCount"}
FLAG_KEYS = {"isSecondAppUp", "isQvtOnLaptopOnlyenabled", "isBlockMoreThanOneCameraEnabled",
             "isBlockObsCameraEnabled", "isDNSFirewallEnabled"}


class ExamPageService(Road):
    road = "exam-page-service"

    def check_machine_information(self, reply):
        self.assertLessEqual(MACHINE_KEYS, set(reply), reply)
        self.assertEqual(reply["war"], "NeverEnds")
        self.assertEqual(reply["MonitorCount"], 1)
        self.assertEqual(reply["SystemType"], {"x86_64": "x64-based PC", "aarch64": "arm64-based PC"}.get(
            os.uname().machine, "PC"))
        self.assertEqual(reply["SystemDirectory"], "/usr")
        self.assertEqual(reply["NumberOfLogicalProcessors"], str(os.cpu_count()))
        self.assertEqual(reply["TotalPhysicalMemory"], str(memory_bytes()))
        with open("/etc/os-release") as release:
            name = re.search(r'^NAME="?([^"\n]*)', release.read(), re.MULTILINE).group(1)
        self.assertTrue(reply["OSCaption"].startswith(name), reply["OSCaption"])
        if reply["OnLineMacAddress"]:
            self.assertIn(reply["OnLineMacAddress"].upper(), mac_addresses())

    def test_the_exam_page_gets_machine_information_killed_processes_and_the_session_state(self):
        server = self.exam_server()
        blocked = "http://blocked.localhost:%d/elsewhere" % server.port
        settings_file = write_exam(
            self, server,
            URLFilterEnable=True,
            URLFilterRules=[{"action": 1, "active": True, "expression": "exam.localhost", "regex": False}],
            prohibitedProcesses=[dict(prohibited("E2eForbiddenChat"), identifier=APPLICATION_ID)])
        service_port = self.exam_settings["examPageServicePort"]
        serve_pages(server, {"/": page("Exam page service", SERVICE_PAGE, SERVICE_SCRIPT % {
            "port": service_port, "blocked": blocked})})
        reports = server.reports
        server.start()

        # A prohibited application is running when the candidate starts the exam.
        chat_env = dict(self.candidate, GIO_LAUNCHED_DESKTOP_FILE=os.path.join(self.folder, APPLICATION_ID + ".desktop"))
        chat = self.start([WINDOW_CLIENT, APPLICATION_TITLE], env=chat_env)
        self.assertTrue(wait_until(lambda: windows_of(chat.pid)), "the chat never showed:\n" + chat.output.text)
        self.shot("prohibited-application-running", least_colours=2)

        program = self.start([LORVANE, settings_file])
        # The program ended it at its start.
        self.assertEqual(chat.wait(), -9, program.output.text[-4000:])

        for name in ("MacAddress", "QVTVersion", "unknown", "session"):
            self.assertIsNotNone(reports.wait_for(name), "no %s reply reached the page:\n%s%s" % (
                name, reports.all("error"), program.output.text[-6000:]))
        self.shot("exam-page-asked-the-service", least_colours=200)

        mac = json.loads(reports.all("MacAddress")[0])
        self.assertEqual((mac["Handler"], mac["Opts"]), ("MacAddress", None))
        self.check_machine_information(mac)
        version = json.loads(reports.all("QVTVersion")[0])
        self.assertEqual((version["Handler"], version["Opts"]), ("QVTVersion", {"page": "exam"}))
        self.check_machine_information(version)
        self.assertFalse(PROCESS_KEYS & set(version), version)
        unknown = json.loads(reports.all("unknown")[0])
        self.assertEqual(unknown, {"Handler": "HighDataTransmittingProcesses", "Opts": None,
                                   "unsupportedOnMacOS": True})

        session = json.loads(reports.all("session")[0])
        self.assertEqual(session["Opts"], {"exam": "road 3"})
        self.assertLessEqual(MACHINE_KEYS | SESSION_KEYS | PROCESS_KEYS | FLAG_KEYS, set(session), session)
        self.check_machine_information(session)
        self.assertEqual(session["processesKilledOnQVTStart"], [APPLICATION_TITLE])
        self.assertEqual(session["processesKilledByQVT"], [APPLICATION_TITLE])
        self.assertEqual(session["renamedProcessesKilledByQVT"], [])
        self.assertEqual(session["blockedDomains"], ["blocked.localhost"])
        self.assertEqual(session["qvtClosingReason"], "")
        self.assertFalse(session["exitQVTFromBrowser"])
        self.assertTrue(session["loggerIsWriterAlive"])
        self.assertEqual(session["loggerQueueDepth"], 0)
        watchers = {status["WatcherName"]: status for status in session["watcherHealthStatuses"]}
        self.assertIn("CameraWatchDog", watchers, session["watcherHealthStatuses"])
        self.assertTrue(session["overallHealthy"], session["watcherHealthStatuses"])
        # The demo's settings switch the camera checks off; the page sees it.
        self.assertEqual((session["isBlockMoreThanOneCameraEnabled"], session["isBlockObsCameraEnabled"]),
                         (False, False))
        self.assertEqual((session["isSecondAppUp"], session["isQvtOnLaptopOnlyenabled"],
                          session["isDNSFirewallEnabled"]), (False, False, False))

        # The page followed the quit link: the program holds the quit so the page can read why it ends.
        closing = reports.wait_for("closing", lambda body: json.loads(body)["qvtClosingReason"] != "")
        self.assertIsNotNone(closing, program.output.text[-6000:])
        closing = json.loads(closing)
        self.assertEqual(closing["qvtClosingReason"], "Quit URL")
        self.assertTrue(closing["exitQVTFromBrowser"])
        self.shot("quit-held-for-the-page", least_colours=2)
        self.assertEqual(program.wait(), 0, program.output.text[-6000:])
        # The final report of the session went into the log.
        self.assertIn("WEBSOCKET SUMMARY: exam page service running on port %d" % service_port, program.output.text)


if __name__ == "__main__":
    main()
