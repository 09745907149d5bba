#pragma once

#include "platform/system/Processes.h"

#include <cstdint>
#include <string>

// Whether a process is one of the desktop session's own services: the one
// place that decides it, for the window watcher (a service's windows are
// never a reason to end it), the kills (a service is never ended) and the
// traffic monitor (a service's traffic is exempt). These stand in for the
// system's own signed software, so that no rule (however wide) takes the
// candidate's desktop away; since the candidate may start any program of the
// system's with what they like loaded into it, a process is one only when
// all of these hold:
// - by name and path: its executable is one of the session's servers,
//   managers, shells, panels, notification daemons, message buses, sound
//   servers, input methods, keyrings, portals or settings daemons (a fixed
//   list of file names), lying in a folder of the system's programs (/usr/bin,
//   /usr/sbin, /usr/lib, /usr/libexec and their kin; never /usr/local), which
//   only the administrator can write. No folder alone makes one: an emulator,
//   a debugger, an interpreter or a memory checker of the system's runs
//   whatever it is given and is never on the list;
// - nothing from outside the system's folders is loaded as code into it:
//   every file mapped executable lies in one of those folders (a library
//   preloaded or named by the environment, a module of the candidate's, an
//   in-memory file show), and it sees the files at those paths as this
//   program does (its own mount namespace could put any file there);
// - it runs no code of the candidate's choosing: it is not traced (a
//   debugger's child or a debugger attached) and no code of its files was
//   changed in it.
// A process whose insides cannot be read (another user's, one that made
// itself not dumpable) is not one. Code that another program of the same
// account wrote into a service's own memory through a debugger that has let
// go again cannot be told.
//
// Threads: any thread (the functions read the system's process table).
namespace lorvane::sessionservice {

// Empty when the process is a service of the session; otherwise why not, for
// log lines ("its program (/usr/bin/python3) is none of the session's
// services", "/tmp/notes.so is loaded into it").
std::string whyNotSessionService(Processes& processes, int32_t pid);

bool isSessionService(Processes& processes, int32_t pid);

}
