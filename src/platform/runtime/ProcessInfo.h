#pragma once

#include <cstdint>
#include <string>

// Facts about the running process and the calling thread, for log records and
// console lines. Every function may be called from any thread.
namespace lorvane::processinfo {

// A number that names the calling thread for its whole life and no other live
// thread of the process (the kernel's thread id, which fits 32 bits).
uint32_t currentThreadID();

// The calling thread's name as the system keeps it (at most 15 bytes; empty
// when the thread has none). Asked of the system once per thread and kept
// (log records ask for it every time): a thread that renames itself after its
// first call does it with setCurrentThreadName().
const std::string& currentThreadName();

// Names the calling thread (cut to the system's 15 bytes) and keeps the name
// for currentThreadName().
void setCurrentThreadName(const std::string& name);

uint32_t processID();

// The short name the process was started with (e.g. "lorvane").
std::string processName();

}
