"""Files of /proc of a process the test started (the program, an engine helper, a candidate's program), for the
desktop tests, which run as the same ordinary account as those processes.

Each is read by the test itself where the process lets it, and through with-desktop's process reader
(tests/platform/desktop/process-reader, the socket LORVANE_PROCESS_READER) where it does not: during an exam the
program is not dumpable, and its own user may then read neither its open files nor the link to its executable,
its environment or its memory map. The reader runs only when the suite runs as root; a developer who runs the
tests as themselves cannot read such a process at all, and a test that needs to is skipped then, saying why.
"""
import json
import os
import re
import socket
import time
import unittest

# How long the reader, started beside the desktop, may take to listen.
READER_PATIENCE = 30


# The files a test may ask for, of /proc/PID: links, the folder of open files, and files.
LINKS = ("exe", "cwd")
FILES = ("cmdline", "environ", "maps", "smaps_rollup", "status", "net/tcp", "net/tcp6", "net/udp", "net/udp6",
         "net/unix")
NAMES = LINKS + ("fd",) + FILES


def read_directly(pid, name):
    """/proc/PID/NAME as this process may read it (the process reader reads with this too)."""
    base = "/proc/%d/" % pid
    if name in LINKS:
        return os.readlink(base + name)
    if name == "fd":
        links = {}
        for fd in os.listdir(base + "fd"):
            try:
                links[fd] = os.readlink(base + "fd/" + fd)
            except FileNotFoundError:
                pass  # closed meanwhile
        return links
    with open(base + name, "rb") as file:
        return file.read().decode("utf-8", "replace")


def _ask_reader(path, pid, name):
    deadline = time.monotonic() + READER_PATIENCE
    while True:
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
                connection.connect(path)
                connection.sendall((json.dumps({"pid": pid, "file": name}) + "\n").encode())
                answer = json.loads(connection.makefile("rb").readline())
                break
        except (FileNotFoundError, ConnectionRefusedError, PermissionError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    if answer.get("ended"):
        raise ProcessLookupError("process %d ended" % pid)
    if "error" in answer:
        raise OSError("the process reader could not read /proc/%d/%s: %s" % (pid, name, answer["error"]))
    return answer["value"]


def process_file(pid, name):
    """/proc/PID/NAME for NAME one of "exe", "cwd" (the link's target), "fd" ({fd: target}), "cmdline", "environ",
    "maps", "smaps_rollup", "status", "net/tcp", "net/tcp6", "net/udp", "net/udp6", "net/unix" (the text). A
    process the test may not read is read through the process reader; without one (the tests run by someone
    other than root) the test is skipped. A process that ended raises ProcessLookupError."""
    if name not in NAMES:
        raise ValueError("%s is none of %s" % (name, ", ".join(NAMES)))
    try:
        return read_directly(pid, name)
    except FileNotFoundError:
        raise ProcessLookupError("process %d ended" % pid) from None
    except PermissionError:
        reader = os.environ.get("LORVANE_PROCESS_READER")
        if not reader:
            raise unittest.SkipTest("/proc/%d/%s may be read only by root (the process is not dumpable), and the "
                                    "tests do not run as root: run them as root, which runs them as the ordinary "
                                    "account lorvane-candidate with a process reader beside" % (pid, name))
        return _ask_reader(reader, pid, name)


def process_tree(pid):
    """The pid and the pids of all its descendants: the children of each of its threads (a thread's children are
    listed under that thread alone), which any process may read."""
    tree = {pid}
    pending = [pid]
    while pending:
        current = pending.pop()
        found = []
        try:
            for thread in os.listdir("/proc/%d/task" % current):
                with open("/proc/%d/task/%s/children" % (current, thread)) as children:
                    found += [int(child) for child in children.read().split()]
        except OSError:
            pass  # ended meanwhile
        tree.update(found)
        pending.extend(found)
    return tree


def listening_ports(pids):
    """The TCP ports the processes listen on (IPv4 and IPv6), from their open sockets and their network's
    socket tables."""
    ports = set()
    for pid in pids:
        try:
            inodes = {int(match.group(1)) for target in process_file(pid, "fd").values()
                      for match in [re.match(r"socket:\[(\d+)\]$", target)] if match}
            tables = [process_file(pid, "net/tcp"), process_file(pid, "net/tcp6")]
        except ProcessLookupError:
            continue  # ended meanwhile
        for table in tables:
            for line in table.splitlines()[1:]:
                # sl, local address, remote address, state (0A: listening), ..., inode
                fields = line.split()
                if len(fields) > 9 and fields[3] == "0A" and int(fields[9]) in inodes:
                    ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports
