#!/usr/bin/python3
"""What with-desktop gives every desktop test: an ordinary user (the account lorvane-candidate when the suite runs
as root), a home and XDG folders of the run's own, the artefacts folder to write in, and the files of /proc of a
process that is not dumpable, through the process reader.

Environment: LORVANE_TEST_ARTIFACTS, and what with-desktop sets.
"""
import os
import pwd
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from process_files import listening_ports, process_file  # noqa: E402
from started_programs import refuse_root  # noqa: E402

# A process of the test's own user that is not dumpable, as the program is during an exam, listening on a port.
NOT_DUMPABLE = """
import ctypes, socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
PR_SET_DUMPABLE = 4
ctypes.CDLL(None).prctl(PR_SET_DUMPABLE, 0, 0, 0, 0)
print(listener.getsockname()[1], flush=True)
sys.stdin.read()
"""


class DesktopHarnessTest(unittest.TestCase):
    def test_the_desktop_runs_as_an_ordinary_user_in_folders_of_its_own(self):
        refuse_root()
        if os.environ.get("LORVANE_PROCESS_READER"):
            # Started by root: the account of the desktop tests.
            self.assertEqual(pwd.getpwuid(os.geteuid()).pw_name, "lorvane-candidate")
            self.assertEqual(os.environ["USER"], "lorvane-candidate")
        home = os.environ["HOME"]
        self.assertNotEqual(home, pwd.getpwuid(os.geteuid()).pw_dir)
        run = os.path.dirname(home)
        for name in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
            self.assertEqual(os.path.commonpath([run, os.environ[name]]), run, name)
        self.assertEqual(os.stat(os.environ["XDG_RUNTIME_DIR"]).st_mode & 0o777, 0o700)
        for folder in (home, os.environ["XDG_RUNTIME_DIR"]):
            self.assertEqual(os.stat(folder).st_uid, os.geteuid(), folder)
        artefact = os.path.join(os.environ["LORVANE_TEST_ARTIFACTS"], "written.txt")
        with open(artefact, "w") as written:
            written.write("the desktop's user writes its artefacts\n")

    def test_a_process_that_is_not_dumpable_is_read_through_the_process_reader(self):
        child = subprocess.Popen(["/usr/bin/python3", "-c", NOT_DUMPABLE], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        try:
            port = int(child.stdout.readline())
            with self.assertRaises(PermissionError):
                os.readlink("/proc/%d/exe" % child.pid)
            self.assertEqual(os.path.realpath(process_file(child.pid, "exe")), os.path.realpath("/usr/bin/python3"))
            self.assertEqual(listening_ports({child.pid}), {port})
        finally:
            child.stdin.close()
            child.wait()
            child.stdout.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
