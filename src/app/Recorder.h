#pragma once

#include "platform/runtime/Runtime.h"

#include <string>
#include <string_view>

namespace lorvane {

class MediaAccess;

// The screen-recording probe the process entry starts first: when the system
// lets the program capture the screen, it leaves the probe file "test.mp4"
// behind, whose presence tells the exam page (through the engine glue) that
// the screen can be recorded.
//
// On Linux every program of an X11 session may read the screen, and the
// program carries no video encoder: the probe file is an empty mark of that
// permission, made for one second of "recording" like the original's movie.
// It lives in the user's own runtime folder (Paths::runtimeFolder(), 0700),
// never under a name others could prepare in a shared folder: it is made
// anew with O_EXCL and O_NOFOLLOW, and a probe left from an earlier start is
// removed first (also when capture is not allowed, so that it can never
// speak for this start).
//
// Failures are written to the system log only (the program's own log does
// not exist yet) and never stop the start.
//
// Threads: main thread. The timer runs on the runtime's main loop, which
// outlives the probe.
class Recorder {
public:
    static constexpr std::string_view kProbeFileName = "test.mp4";
    static constexpr Duration kRecordingTime = std::chrono::seconds(1);

    // The probe file's path (whether or not it exists).
    static std::string probeFilePath();

    // Starts the probe and returns at once (screenRecording).
    static void screenRecording(Runtime& runtime, MediaAccess& mediaAccess);
};

}
