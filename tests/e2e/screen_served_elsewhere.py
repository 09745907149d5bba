#!/usr/bin/python3
"""With screen sharing blocked, a VNC server under a name of the candidate's choice (x11vnc copied as
"notes-sync") that serves the screen to a viewer at an address of this computer other than loopback is ended
when the exam starts, and the exam locks ("Screen Sharing Locked QVT!"). The server and the viewer run in a
network of their own (a user and network namespace whose loopback interface also carries 10.77.0.1), so no
packet leaves this computer; the viewer is tests/support/rfb_viewer.py, which tells when it was served."""
import os
import shutil

from exam_pages import page, serve_pages, write_exam
from harness import LORVANE, SOURCE, Road, main, wait_until

VIEWER = os.path.join(SOURCE, "tests", "support", "rfb_viewer.py")
ADDRESS = "10.77.0.1"
# Inside the namespace: the address on its loopback interface, the server in the background, the viewer.
NETWORK_OF_ITS_OWN = ('ip addr add {address}/32 dev lo && ip link set lo up && '
                      '{{ "$1" -display "$DISPLAY" -listen {address} -rfbport 5900 -noshm -nopw -forever -shared '
                      '-quiet & }} && exec /usr/bin/python3 "$2" {address} 5900').format(address=ADDRESS)

EXAM_SCRIPT = """
window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });
"""


class ScreenServedElsewhere(Road):
    road = "screen-served-elsewhere"

    def test_a_renamed_vnc_server_serving_another_address_ends_and_locks_the_exam(self):
        server = self.exam_server()
        settings_file = write_exam(self, server, blockScreenSharingEnforced=True)
        serve_pages(server, {"/": page("The exam", "<p>The exam runs.</p>", EXAM_SCRIPT)})
        server.start()

        notes_sync = os.path.join(self.folder, "bin", "notes-sync")
        os.makedirs(os.path.dirname(notes_sync), exist_ok=True)
        shutil.copy(shutil.which("x11vnc"), notes_sync)
        viewer = self.start(["unshare", "-rn", "sh", "-c", NETWORK_OF_ITS_OWN, "sh", notes_sync, VIEWER])
        self.assertIsNotNone(viewer.output.wait_for(r"served \d+x\d+"), viewer.output.text[-4000:])
        serving = [pid for pid in os.listdir("/proc") if pid.isdigit() and self.runs(pid, notes_sync)]
        self.assertEqual(len(serving), 1, "the server runs under its new name")

        program = self.start([LORVANE, settings_file])
        self.assertIsNotNone(program.output.wait_for(r"Screen sharing: notes-sync \(PID %s, .*\) is connected to the "
                                                     r"display and" % serving[0]), program.output.text[-4000:])
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: Screen Sharing Locked QVT!"),
                             program.output.text[-4000:])
        self.assertTrue(wait_until(lambda: not self.runs(serving[0], notes_sync)), "the server still runs")
        self.assertIsNotNone(viewer.output.wait_for(r"closed"), viewer.output.text[-4000:])
        self.shot("locked", least_colours=20)

    @staticmethod
    def runs(pid, path):
        try:
            return os.readlink("/proc/%s/exe" % pid) == path
        except OSError:
            return False


if __name__ == "__main__":
    main()
