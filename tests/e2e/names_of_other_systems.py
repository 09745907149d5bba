#!/usr/bin/python3
"""Programs of the candidate named like another system's agents change nothing in a running exam: this
system has no Force Quit window and no font-download agent. A window of a program named "loginwindow", shown
while the exam starts, brings up no alert that offers a quit without the quit password; a process named
"FontRegistryUIAgent" running in the exam has no Return typed into the exam's page and switches nothing off:
the exam keeps the keyboard and its page, and the program goes on."""
import os
import shutil
import subprocess
import time

from exam_pages import WINDOW_CLIENT, harmless_program, page, prohibited, serve_pages, write_exam
from harness import LORVANE, PATIENCE, Road, keyboard_grabbed, main, wait_until, windows_of

# A name of the road's own for the prohibited program whose end shows that the process watcher has run over
# the whole process table (a process name has at most 15 characters).
WITNESS = "E2eName%06d" % (os.getpid() % 1000000)

EXAM_SCRIPT = """
window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });
document.addEventListener("keydown", function (event) { report("key", event.key); });
"""


class NamesOfOtherSystems(Road):
    road = "names-of-other-systems"

    def test_programs_named_like_another_systems_agents_change_nothing(self):
        server = self.exam_server()
        settings_file = write_exam(self, server, prohibitedProcesses=[prohibited(WITNESS)])
        serve_pages(server, {"/": page("The exam", "<p>The exam runs.</p>", EXAM_SCRIPT)})
        server.start()
        loginwindow = os.path.join(self.folder, "bin", "loginwindow")
        os.makedirs(os.path.dirname(loginwindow), exist_ok=True)
        shutil.copy(WINDOW_CLIENT, loginwindow)

        # Shown before the exam starts, where the lockdown looks for the Force Quit window, and shown again
        # whenever the exam hides it, until the after-start actions (which look again) are over.
        named = self.start([loginwindow, "loginwindow"])
        self.assertTrue(wait_until(lambda: [w for w in windows_of(named.pid) if w.name == "loginwindow"]),
                        "the window of the program named loginwindow never showed")
        program = self.start([LORVANE, settings_file])
        deadline = time.monotonic() + PATIENCE
        while program.output.wait_for(r"Performing after start actions", timeout=0.05) is None:
            self.assertIsNone(program.process.poll(), program.output.text[-4000:])
            self.assertLess(time.monotonic(), deadline, program.output.text[-4000:])
            for window in subprocess.run(["xdotool", "search", "--pid", str(named.pid), "--name", "^loginwindow$"],
                                         capture_output=True, text=True).stdout.split():
                subprocess.run(["xdotool", "windowmap", window], capture_output=True)
        self.assertIsNotNone(program.output.wait_for(r"Linux has no Force Quit window"), program.output.text[-4000:])
        self.wait_for_request(server, r"^/loaded$", program)

        agent = self.start([harmless_program(self, "FontRegistryUIAgent"), "600"])
        witness = self.start([harmless_program(self, WITNESS), "600"])
        self.assertIsNotNone(witness.wait(), "the process watcher never ended the prohibited program")
        # The watcher's run that ended it saw the agent too; what it does about the agent runs right after.
        self.assertIsNotNone(program.output.wait_for(r"Linux has no font-download agent"), program.output.text[-4000:])

        self.assertNotIn("Force Quit window is open", program.output.text)
        self.assertNotIn("FontRegistryUIAgent is running", program.output.text)
        self.assertEqual(server.exam.seen(r"^/report/key$"), [], "a key was typed into the exam's page")
        self.assertIsNone(program.process.poll(), "the program ended")
        self.assertIsNone(agent.process.poll(), "the program named like the agent was ended")
        self.assertTrue(keyboard_grabbed(), "the exam let the keyboard go")
        self.shot("exam-goes-on", least_colours=20)


if __name__ == "__main__":
    main()
