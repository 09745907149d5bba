#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// What the program can tell of the server of the display its windows show on.
struct DisplayServerCheck {
    enum class Verdict {
        // A server that shows its screen itself: another user's (the
        // system's display server, the login screen's), or one of the user's
        // own that runs the system's executable of a server that shows its
        // own screen and is no client of another display.
        Direct,
        // A server that shows its screen as a window of another display
        // (it is a client of another X server, or the system's nested or
        // remote-screen servers: Xephyr, Xnest, Xvnc).
        Nested,
        // The program cannot tell: the display is reached over the network,
        // its server's process cannot be seen or looked into (its files, its
        // network namespace), or its executable is no file of the system's.
        Unchecked,
    };
    Verdict verdict = Verdict::Unchecked;
    // What was found, for the log and the alert.
    std::string evidence;

    bool operator==(const DisplayServerCheck&) const = default;
};

// The display number an X11 socket's address names: "/tmp/.X11-unix/X0"
// and "@/tmp/.X11-unix/X0" (abstract) are display 0; none for any other.
std::optional<int> x11DisplayOfSocketName(std::string_view name);

// Whether an executable's path is the system's file of an X server that
// shows its screen elsewhere (in a window of another display, over VNC):
// Xephyr, Xnest, Xvnc and its variants, below the system's folders.
bool isNestedDisplayServerExecutable(std::string_view path);

// Judges the X server at the other end of `connection`, this process's
// connected stream socket to it: who runs it (SO_PEERCRED), its executable,
// its network namespace, and whether any socket it holds is connected to
// another X server (sock_diag's peers of its Unix sockets, and its TCP
// connections to the ports of X11 displays). `procRoot` is /proc but in tests.
//
// Threads: any thread.
DisplayServerCheck inspectDisplayServer(int connection, const std::string& procRoot = "/proc");

}
