#!/usr/bin/python3
"""A newcomer's road: a fresh clone of the repository at its current commit, `bash scripts/run` in it on
a machine without a display, and the demo exam shows: the script runs it on a desktop of its own,
waits for the exam page, and saves a screenshot of it. The clone uses the program this build made
(LORVANE_BUILT, the folder of the shipped program's build) rather than building the release a second time: what the road proves is the clone's
own scripts, demo server and settings with the built program."""
import os
import re
import shutil
import subprocess

from harness import LORVANE, PATIENCE, SOURCE, Road, colours_of, main

# The release program of the build (the roads' own LORVANE is the test build's copy in another folder):
# scripts/run finds the program and its tools below the build folder.
SHIPPED = os.environ.get("LORVANE_SHIPPED_EXECUTABLE", LORVANE)


class Newcomer(Road):
    road = "newcomer"

    def test_a_fresh_clone_runs_the_demo_exam(self):
        clone = os.path.join(self.folder, "lorvane")
        # The road may run as another user than the repository's owner, whose repository git reads only when
        # told to trust it (for this clone alone).
        trust = self.write("gitconfig", "[safe]\n\tdirectory = *\n")
        cloned = subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", SOURCE, clone], capture_output=True,
                                text=True, timeout=PATIENCE, env=dict(os.environ, GIT_CONFIG_GLOBAL=trust))
        self.assertEqual(cloned.returncode, 0, cloned.stderr)

        env = dict(self.candidate)
        env.pop("DISPLAY", None)
        env["LORVANE_BUILT"] = os.path.dirname(os.path.dirname(SHIPPED))
        run = subprocess.run(["bash", "scripts/run"], cwd=clone, env=env, capture_output=True, text=True,
                             timeout=3 * PATIENCE)
        with open(os.path.join(self.artifacts, "scripts-run.log"), "w") as log:
            log.write(run.stdout + run.stderr)
        self.assertEqual(run.returncode, 0, run.stdout[-4000:] + run.stderr[-4000:])
        self.assertIn("run: no display can be reached: the demo runs under Xvfb with openbox", run.stdout)
        saved = re.search(r"^run: the exam page loaded; screenshot saved to (.+)$", run.stdout, re.MULTILINE)
        self.assertIsNotNone(saved, run.stdout)
        self.assertTrue(saved.group(1).startswith(clone), saved.group(1))
        screenshot = os.path.join(self.artifacts, "demo-exam.png")
        shutil.copy(saved.group(1), screenshot)
        # The drawn exam page: text, buttons and tables bring well over a thousand colours.
        self.assertGreater(colours_of(screenshot), 1000)
        with open(os.path.join(clone, "build", "release", "demo", "server.log")) as server_log:
            self.assertIn("request: GET /loaded", server_log.read())


if __name__ == "__main__":
    main()
