"""Programs a Python test starts: their merged output read as it comes, waits for texts in it, and their
end (by pid) when the test is done; none of them runs as root. Imported by tests/app/LorvaneDesktopTest.py,
tests/e2e/harness.py and tests/platform/desktop/DesktopHarnessTest.py, which put this folder on sys.path
themselves."""
import os
import re
import signal
import subprocess
import threading
import time

# How long anything may take under the sanitizers on a loaded machine (a bound, never a wait).
PATIENCE = 120


def effective_user(pid):
    """The effective user id of the process (/proc/PID/status, readable whatever the process allows)."""
    with open("/proc/%d/status" % pid) as status:
        return int(re.search(r"^Uid:\s+\d+\s+(\d+)", status.read(), re.MULTILINE).group(1))


def refuse_root(pid=None):
    """Fails loudly when the process (else this one) runs as root. The desktop tests run the program and every
    program set against it as an ordinary user, as a candidate does: as root, what the program guards against
    (another process reading or signalling it) always succeeds, and the web engine's sandbox is off.
    tests/platform/desktop/with-desktop, started by root, runs the desktop as the account lorvane-candidate."""
    user = effective_user(pid) if pid else os.geteuid()
    if user == 0:
        raise RuntimeError("%s runs as root: desktop tests run as an ordinary user (start them through "
                           "tests/platform/desktop/with-desktop)" % ("process %d" % pid if pid else "the test"))


class Output:
    """The merged output of a process, read as it comes; waits for texts in it."""

    def __init__(self, stream):
        self.text = ""
        self.ended = False
        self.condition = threading.Condition()
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for line in iter(stream.readline, b""):
            with self.condition:
                self.text += line.decode("utf-8", "replace")
                self.condition.notify_all()
        with self.condition:
            self.ended = True
            self.condition.notify_all()

    def wait_for(self, pattern, timeout=PATIENCE, start=0):
        """The first match of the regular expression after `start`, or None when the output ended or the
        time ran out."""
        deadline = time.monotonic() + timeout
        expression = re.compile(pattern, re.MULTILINE)
        with self.condition:
            while True:
                match = expression.search(self.text, start)
                remaining = deadline - time.monotonic()
                if match or self.ended or remaining <= 0:
                    return match
                self.condition.wait(remaining)


class Started:
    """A process started by a test, with its output; ended (by its pid) at the test's end."""

    def __init__(self, arguments, env, cwd=None):
        self.process = subprocess.Popen(arguments, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        self.output = Output(self.process.stdout)
        try:
            refuse_root(self.pid)
        except (RuntimeError, OSError):
            self.end()
            raise

    def wait(self, timeout=PATIENCE):
        """The exit status, or None when the process still runs after the timeout."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def end(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.thread.join(timeout=10)
        self.process.stdout.close()


def colours_of(png, crop=None):
    """The number of distinct colours of the image, or of its area "WxH+X+Y" (ImageMagick)."""
    arguments = ["convert", png] + (["-crop", crop, "+repage"] if crop else []) + ["-format", "%k", "info:"]
    result = subprocess.run(arguments, capture_output=True, text=True)
    return int(result.stdout.strip() or 0) if result.returncode == 0 else 0
