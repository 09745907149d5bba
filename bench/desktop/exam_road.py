#!/usr/bin/python3
"""One run of an exam's road for bench_exam_road, on the current display (DISPLAY).

  exam_road.py ours LORVANE        the candidate's road: the administrator's password-protected exam
                                   (written beforehand, not timed) opened through xdg-open, its
                                   password typed, up to the exam page's load-finished
  exam_road.py peer BARE_WINDOW    the bare Qt WebEngine window (bench_web_start --child=peer) on the
                                   same exam page, up to its load-finished

Load-finished is the page's own report (its load event asks the server for /loaded), the same page
for both. Prints "seconds S pss_mib P": the time from the start to load-finished and the proportional
set size of the started process and all its descendants (the engine's helper processes) then.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The road's screenshots and logs are of no use here: they go to a folder of the run's own.
ARTIFACTS = tempfile.mkdtemp(prefix="lorvane-exam-road-bench.")
os.environ["LORVANE_TEST_ARTIFACTS"] = ARTIFACTS
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

PASSWORD = "Exam on Monday 42"


def pss_mib(root):
    """The PSS of the process and its descendants. The program is not dumpable during the exam: its memory
    map is read through the desktop's process reader (tests/support/process_files.py)."""
    total = 0
    for pid in harness.process_tree(root):
        try:
            rollup = harness.process_file(pid, "smaps_rollup")
        except ProcessLookupError:
            continue  # ended meanwhile
        total += sum(int(line.split()[1]) for line in rollup.splitlines() if line.startswith("Pss:"))
    return total / 1024.0


def main():
    mode, program = sys.argv[1], sys.argv[2]
    harness.LORVANE = program if mode == "ours" else harness.LORVANE
    road = harness.Road(methodName="setUp")
    road.setUp()
    try:
        server = road.exam_server()
        if mode == "ours":
            password_file = road.write("exam-password.txt", PASSWORD)
            settings_file, keys = road.write_exam(server, password_file, browserViewMode=1, URLFilterEnable=True,
                                                  URLFilterRules=[{"action": 1, "active": True,
                                                                   "expression": harness.EXAM_HOST,
                                                                   "regex": False}],
                                                  sendBrowserExamKey=True)
            server.start(settings_file, keys)
            road.register_desktop_entry()
            start = time.monotonic()
            launched = road.opened_program(road.xdg_open(settings_file))
            # The password prompt, by its title: the about window shows beside it for the first seconds.
            prompt = road.wait_for_window(launched, lambda w: w.name == "Starting Exam", "the exam password prompt")
            road.type_into(prompt, PASSWORD)
        else:
            server.start()
            start = time.monotonic()
            # Its input stays open: the bare window ends when it closes.
            launched = subprocess.Popen([program, "--child=peer", road.exam_url(server)], env=road.candidate,
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        if not server.exam.wait_for(r"^/loaded$", harness.PATIENCE):
            said = launched.output.text[-4000:] if mode == "ours" else ""
            raise SystemExit("the exam page did not load\n" + said)
        seconds = time.monotonic() - start
        print("seconds %.4f pss_mib %.1f" % (seconds, pss_mib(launched.pid)), flush=True)
        if mode == "peer":
            launched.stdin.close()
            launched.wait(harness.PATIENCE)
    finally:
        road.tearDown()
        shutil.rmtree(ARTIFACTS, ignore_errors=True)


if __name__ == "__main__":
    main()
