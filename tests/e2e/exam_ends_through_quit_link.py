#!/usr/bin/python3
"""The candidate ends the exam through the exam page's quit link: the program puts the desktop back (the
keyboard grab released, every window gone, the clipboard cleared as the settings say), seals its log
folder and uploads the session's log to the log-upload server as a zip that 7z opens with the log
password, and with no other."""
import os
import re
import subprocess

from harness import LORVANE, PATIENCE, Road, click, keyboard_grabbed, main, multipart_file, wait_until

LOG_PASSWORD = "Protokoll-Schlüssel 7"


def visible_windows():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], capture_output=True,
                          text=True).stdout.split()


class ExamEndsThroughQuitLink(Road):
    road = "exam-ends-through-quit-link"

    def test_the_quit_link_restores_the_desktop_seals_the_log_and_uploads_it(self):
        server = self.exam_server()
        uploads = self.upload_server()
        # The browser exam key is not copied to the clipboard at the end (the default): it is cleared.
        settings_file, keys = self.write_exam(server, logEncryptionPassword=LOG_PASSWORD, browserViewMode=1)
        server.start(settings_file, keys)

        # Something of the candidate's own on the clipboard: xclip serves it until another program takes
        # the clipboard over.
        clipboard_text = self.write("clipboard.txt", "notes copied before the exam")
        owner = self.start(["xclip", "-quiet", "-selection", "clipboard", "-i", clipboard_text])
        self.assertTrue(wait_until(lambda: self.clipboard() == "notes copied before the exam", 30))

        desktop_windows = visible_windows()
        program = self.start([LORVANE, settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        layout = self.wait_for_request(server, r"^/layout", program)
        # The start is over once the program has done its after-start actions (the kiosk mode reinforced).
        self.assertIsNotNone(program.output.wait_for(r"Performing after start actions"), program.output.text[-4000:])
        self.shot("exam-page", least_colours=1000)
        # The exam holds the keyboard: no other client can take it.
        self.assertIsNotNone(program.output.wait_for(r"Keyboard grabbed"), program.output.text[-4000:])
        self.assertTrue(keyboard_grabbed(), "the exam runs without the keyboard")

        x, y = map(int, re.search(r"quit=(\d+),(\d+)", layout["path"]).groups())
        # Full screen: the page's coordinates are the screen's. While the kiosk mode settles, its covering
        # windows may take a click: the candidate clicks again until the program follows the link.
        def click_followed():
            click(x, y)
            return program.output.wait_for(r"The exam page followed the quit link", 2)
        self.assertTrue(wait_until(click_followed, 60, 0), program.output.text[-4000:])
        status = program.wait(PATIENCE)
        self.assertEqual(status, 0, program.output.text[-6000:])
        self.assertIsNotNone(program.output.wait_for(r"EXITING QVT - ENDING SESSION", 1), program.output.text[-4000:])
        sealed = program.output.wait_for(r"Sealed \d+ log file\(s\) into (QvtClient_Sealed_\d{8}_\d{6}\.zip)", 1)
        self.assertIsNotNone(sealed, program.output.text[-4000:])
        # The program stopped the navigation to its quit link: the server never saw it.
        self.assertEqual(server.exam.seen(r"^/quit"), [])
        self.shot("desktop-after-the-exam", least_colours=1)

        # The desktop is back: the restore let the keyboard go, no window is left, the clipboard is cleared.
        self.assertIsNotNone(program.output.wait_for(r"Keyboard grab released", 1), program.output.text[-4000:])
        self.assertFalse(keyboard_grabbed())
        self.assertEqual(visible_windows(), desktop_windows)
        self.assertIsNotNone(owner.wait(30), "the clipboard was never taken from its owner")
        self.assertEqual(self.clipboard(), "")

        # The session's log reached the upload server as a zip that opens with the log password only.
        upload = uploads.wait_for_upload(1)
        self.assertIsNotNone(upload, program.output.text[-4000:])
        self.assertEqual(upload["method"], "PUT")
        self.assertRegex(upload["path"], r"^/Uploaded/.*QvtClient_\d{6}\.zip$")
        name, archive = multipart_file(upload)
        self.assertIsNotNone(name, upload["contentType"])
        zip_path = os.path.join(self.folder, "uploaded.zip")
        with open(zip_path, "wb") as output:
            output.write(archive)
        wrong = subprocess.run(["7z", "t", "-pnot-the-password", zip_path], capture_output=True, text=True)
        self.assertNotEqual(wrong.returncode, 0, wrong.stdout)
        extracted = subprocess.run(["7z", "x", "-so", "-p" + LOG_PASSWORD, zip_path], capture_output=True)
        self.assertEqual(extracted.returncode, 0, extracted.stderr.decode("utf-8", "replace"))
        with open(os.path.join(self.artifacts, "uploaded-log.txt"), "wb") as kept:
            kept.write(extracted.stdout)
        # The one entry is the session's log, read in memory with the exam's log password (the session's
        # logger took the exam's key as soon as its settings arrived during the start) and sent in the archive
        # encrypted under it.
        text = extracted.stdout.decode("utf-8", "replace")
        self.assertFalse(text.startswith("#QVTLOG1 "), text[:200])
        self.assertIn("Performing after start actions", text)
        self.assertGreater(len(text.splitlines()), 20)

        # The log folder is sealed: its archive opens with the log password, and no readable log is left.
        folder = self.folder_of(sealed.group(1))
        self.assertIsNotNone(folder)
        archive = os.path.join(folder, sealed.group(1))
        listed = subprocess.run(["7z", "l", "-slt", "-p" + LOG_PASSWORD, archive], capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stdout + listed.stderr)
        self.assertEqual(subprocess.run(["7z", "t", "-pnot-the-password", archive], capture_output=True).returncode != 0,
                         True)
        for name in os.listdir(folder):
            if name != sealed.group(1):
                with open(os.path.join(folder, name), "rb") as content:
                    self.assertNotIn(b"EXITING QVT", content.read(), name)

    def clipboard(self):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                                timeout=30)
        return result.stdout if result.returncode == 0 else ""

    def folder_of(self, name):
        for root, _, files in os.walk(self.candidate["HOME"]):
            if name in files:
                return root
        return None


if __name__ == "__main__":
    main()
