#!/usr/bin/python3
"""The exam's log belongs to the exam's owner.

- `lorvane exam.qvt` with a `logEncryptionPassword`, ended by the session (SIGTERM: the quit road's restore and
  seal): the sealed log in the log folder opens with that password and with no other, and every record of it
  reads under that password, the lines of the start (written before the file was read) included.
- A log folder the settings name (`logDirectoryOSX`: the user's Documents folder) that holds the user's own "notes.log" (plain
  text) and "old.log" (a file in the log format), the exam's file handed to the program running on its own
  settings: both stay byte for byte as they were after the exam's start and after the quit, while the program's
  own log (the client's lines before the exam's included) is sealed there.
- A log that can no longer be written (its file deleted and its folder made read-only during the exam, so that
  no new file can be made): an alert says so once, on top with the keyboard, and the exam goes on; the sealed
  log (the folder writable again at the quit) says how many records are missing.
"""
import json
import os
import re
import signal
import subprocess

from dialog_checks import DialogChecks
from exam_pages import page, serve_pages, write_exam
from harness import LORVANE, SOURCE, Road, machine_wide_guards_off, main

LOG_PASSWORD = "Protokoll-Schlüssel 7"
PROTECTED_LOG = os.path.join(SOURCE, "tests", "logging", "protected_log.py")
SEALED = re.compile(r"QvtClient_Sealed_\d{8}_\d{6}\.zip$")

EXAM_SCRIPT = """
window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });
"""


class ExamLogForItsOwner(DialogChecks, Road):
    road = "exam-log-for-its-owner"

    def exam(self, **settings):
        server = self.exam_server()
        settings_file = write_exam(self, server, logEncryptionPassword=LOG_PASSWORD, **settings)
        serve_pages(server, {"/": page("An exam", "<p>The exam runs.</p>", EXAM_SCRIPT),
                             "/client": page("The client", "<p>The client runs.</p>",
                                             EXAM_SCRIPT.replace("/loaded", "/client-loaded"))})
        server.start()
        return server, settings_file

    def run_exam_to_its_end(self, server, settings_file, handed_over=False):
        """Starts the exam with its settings file (or hands the file to the program running on its own
        settings), waits for its page and ends it as the session does; the program's output."""
        if handed_over:
            self.configure_client(self.exam_url(server, "/client"))
            program = self.start([LORVANE])
            self.wait_for_request(server, r"^/client-loaded$", program)
            self.assertIsNotNone(program.output.wait_for(r"Exam session started"), program.output.text[-4000:])
            self.run_program([LORVANE, settings_file])
            self.assertIsNotNone(program.output.wait_for(r"RESTARTING QVT SESSION"), program.output.text[-4000:])
        else:
            program = self.start([LORVANE, settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        self.assertIsNotNone(program.output.wait_for(r"Exam session started"), program.output.text[-4000:])
        self.shot("exam-page", least_colours=20)
        self.at_the_exam()
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(), 0, program.output.text[-6000:])
        self.assertIsNotNone(program.output.wait_for(r"Sealed \d+ log file\(s\) into QvtClient_Sealed_", 1),
                             program.output.text[-6000:])
        return program.output.text

    def at_the_exam(self):
        """What a method checks while the exam runs."""

    def configure_client(self, start_url):
        """The candidate's computer configured as a client (`lorvane settings ... configure-client`): what a
        development machine needs and its start page on the exam server."""
        values = {"startURL": start_url, "allowVirtualMachine": True, "forceAppFolderInstall": False,
                  **machine_wide_guards_off()}
        steps = []
        for key, value in values.items():
            steps += ["set", key, value if isinstance(value, str) else json.dumps(value)]
        self.run_program([LORVANE, "settings", "--answer", "Opening Preferences Disabled=Apply Anyways", *steps,
                          "configure-client"])

    def sealed_archive(self, folder):
        archives = [name for name in os.listdir(folder) if SEALED.match(name)]
        self.assertEqual(len(archives), 1, os.listdir(folder))
        return os.path.join(folder, archives[0])

    def opens_with_the_log_password_alone(self, archive):
        """The entries of the archive as 7z extracts them with the log password; no other password opens it."""
        wrong = self.run_program(["7z", "t", "-pnot-the-password", archive], check=False)
        self.assertNotEqual(wrong.returncode, 0, wrong.stdout.decode("utf-8", "replace"))
        target = os.path.join(self.folder, "extracted")
        self.run_program(["7z", "x", "-p" + LOG_PASSWORD, "-o" + target, archive])
        entries = {}
        for name in os.listdir(target):
            with open(os.path.join(target, name), "rb") as entry:
                entries[name] = entry.read()
        self.assertTrue(entries)
        return entries

    def records_under_the_log_password(self, name, contents):
        """The text of an archive entry: the seal's decrypted text, or (for a log packed as it lay) every
        record decrypted by the independent reader with the log password, none unreadable."""
        if not contents.startswith(b"#QVTLOG1 "):
            return contents.decode("utf-8")
        path = os.path.join(self.folder, "entry.log")
        with open(path, "wb") as entry:
            entry.write(contents)
        result = self.run_program(["/usr/bin/python3", PROTECTED_LOG, "decrypt", path, LOG_PASSWORD])
        records = [json.loads(line) for line in result.stdout.decode().splitlines()]
        self.assertEqual([record for record in records if "unreadable" in record], [], name)
        return "".join(record.get("text", "") for record in records)

    def test_the_sealed_log_reads_under_the_exams_log_password_alone(self):
        server, settings_file = self.exam()
        self.run_exam_to_its_end(server, settings_file)

        folder = os.path.join(self.candidate["XDG_STATE_HOME"], "lorvane", "logs")
        entries = self.opens_with_the_log_password_alone(self.sealed_archive(folder))
        whole = ""
        for name, contents in sorted(entries.items()):
            text = self.records_under_the_log_password(name, contents)
            self.assertFalse(contents.startswith(b"#QVTLOG1 "),
                             "%s: the seal reads every record of the run's logs with the exam's password" % name)
            whole += text
        with open(os.path.join(self.artifacts, "sealed-log.txt"), "w") as kept:
            kept.write(whole)
        # The start's lines, written before the settings file was read, and the end of the session.
        for line in ("STARTING UP QVT - INITIALIZE SETTINGS", "Open file event: Loading .qvt settings file",
                     "INITIALIZING QVT - STARTING SESSION", "EXITING QVT - ENDING SESSION"):
            self.assertIn(line, whole)
        # No log of the run is left outside the archive.
        self.assertEqual([name for name in os.listdir(folder) if name.endswith(".log")], [])

    def test_a_log_folder_of_the_users_keeps_the_users_files(self):
        documents = os.path.join(self.candidate["HOME"], "Documents")
        os.makedirs(documents)
        self.users_files = {
            "notes.log": b"Shopping: milk, bread\nCall the dentist\n",
            # A file in the log format, under a name the program never gives its logs.
            "old.log": b"#QVTLOG1 AAECAwQFBgcICQoLDA0ODw==\n" + b"QUJD" * 30 + b"\n",
        }
        for name, contents in self.users_files.items():
            with open(os.path.join(documents, name), "wb") as file:
                file.write(contents)
            os.utime(os.path.join(documents, name), (1600000000, 1600000000))
        self.documents = documents
        server, settings_file = self.exam(logDirectoryOSX=documents)
        # Handed to the program running on its own settings: the session restarts into the exam.
        self.run_exam_to_its_end(server, settings_file, handed_over=True)

        self.users_files_are_as_they_were("after the quit")
        # The program's own log was sealed there, under the exam's log password.
        entries = self.opens_with_the_log_password_alone(self.sealed_archive(documents))
        self.assertTrue(any(b"EXITING QVT" in contents for contents in entries.values()), list(entries))
        self.assertNotIn("notes.log", entries)
        self.assertNotIn("old.log", entries)

    def test_a_log_that_cannot_be_written_is_told_once_and_counted(self):
        self.unwritable = True
        server, settings_file = self.exam()
        self.run_exam_to_its_end(server, settings_file)

        folder = os.path.join(self.candidate["XDG_STATE_HOME"], "lorvane", "logs")
        entries = self.opens_with_the_log_password_alone(self.sealed_archive(folder))
        self.assertIn("QvtClient_Lost_Log_Records.txt", entries, list(entries))
        report = entries["QvtClient_Lost_Log_Records.txt"].decode()
        lost = re.search(r"lacks (\d+) record\(s\) that could not be written", report)
        self.assertIsNotNone(lost, report)
        self.assertGreaterEqual(int(lost.group(1)), 2, report)

    def at_the_exam(self):
        if hasattr(self, "users_files"):
            self.users_files_are_as_they_were("after the start")
        if getattr(self, "unwritable", False):
            self.log_made_unwritable()

    def log_made_unwritable(self):
        program = self.started[-1]
        folder = os.path.join(self.candidate["XDG_STATE_HOME"], "lorvane", "logs")
        for name in os.listdir(folder):
            if name.endswith(".log"):
                os.remove(os.path.join(folder, name))
        os.chmod(folder, 0o500)
        try:
            # Something to log: Ctrl+C, which an exam logs and ignores.
            start = len(program.output.text)
            program.process.send_signal(signal.SIGINT)
            self.assertIsNotNone(program.output.wait_for(r"The log cannot be written: ", start=start),
                                 program.output.text[start:])
            alert = self.on_top_with_keyboard(program, "Alert", "log-cannot-be-written", "Log Cannot Be Written")
            self.press("Return")
            self.gone(program, alert)
            # Lost again: told no more.
            start = len(program.output.text)
            program.process.send_signal(signal.SIGINT)
            self.assertIsNotNone(program.output.wait_for(r"SIGINT ignored: an exam is running", start=start),
                                 program.output.text[start:])
            self.assertEqual(self.windows(program, "Alert"), [])
            self.assertIsNone(program.process.poll(), "the exam goes on")
        finally:
            os.chmod(folder, 0o700)

    def users_files_are_as_they_were(self, when):
        for name, contents in self.users_files.items():
            path = os.path.join(self.documents, name)
            self.assertTrue(os.path.exists(path), "%s: %s is gone" % (when, name))
            with open(path, "rb") as file:
                self.assertEqual(file.read(), contents, "%s: %s changed" % (when, name))
            self.assertEqual(os.stat(path).st_mtime, 1600000000, "%s: %s was rewritten" % (when, name))


if __name__ == "__main__":
    main()
