#pragma once

#include <cstdint>
#include <string>

namespace lorvane {

class Displays;

// The facts about the computer that the exam page service reports as machine
// information: maker, model, processors, memory, operating system, hardware
// network addresses, the built-in camera and the kind of displays attached.
//
// Facts that cannot change while the program runs are read once from the
// system's facts (platform/system) and cached; the network addresses and the
// camera are read afresh on every call, the displays as last told (see
// observeDisplays). No operation fails: what cannot be read is the empty text
// or 0 (the processor count is at least 1).
//
// The texts follow the machine, not a particular vendor: the maker and model
// are the firmware's, the system type reads "x64-based PC" or
// "arm64-based PC", the caption names the distribution.
//
// Threads: everything may be called from any thread (the exam page service
// asks from the WebSocket server's queue) except observeDisplays and
// stopObservingDisplays, which belong to the main thread.
class QVTSystemInfo {
public:
    // The firmware's maker and model names, e.g. "LENOVO", "20XW0026GE";
    // empty when the firmware does not tell.
    static std::string systemManufacturer();
    static std::string systemModel();
    static uint64_t numberOfLogicalProcessors();
    // Processor packages; 1 when unknown.
    static uint64_t numberOfProcessors();
    // "arm64-based PC" on an Arm processor, "x64-based PC" on any other known
    // architecture, "PC" when the architecture is unknown.
    static std::string systemType();
    static uint64_t totalPhysicalMemory();
    static std::string systemDrive(); // "/"
    static std::string systemDirectory(); // "/usr"
    // The distribution's name and version numbers, with its build when it
    // names one, e.g. "Debian GNU/Linux 12.0.0", "Fedora Linux 40.0.0 (Build 1.7)".
    static std::string osCaption();
    // The processor's brand text; the model when that is empty.
    static std::string processorName();

    // The Ethernet addresses of the hardware network interfaces (the system's
    // Ethernet and Wi-Fi adapters; bridges, tunnels and virtual interfaces
    // are ignored) in interface order, each once, as "%02X:%02X:..." text:
    // the first interface that is running with an address gives the online
    // address; every other address is offline, joined by ", ". Empty texts
    // when there are none.
    static std::string onlineMacAddress();
    static std::string offlineMacAddress();

    // Whether a built-in camera is attached (QVTCameraGuard).
    static bool hasBuiltinCamera();

    // "Built-in + External", "Built-in" or "External" for the online displays
    // as the display configuration last told them; empty when it could not
    // list them or nothing observes the displays.
    static std::string displayType();
    // The number of screens (displays that show a picture of their own) as
    // last told; 0 when nothing observes the displays.
    static uint64_t screenCount();

    // Main thread: reads the online displays now and again whenever the
    // screen parameters change, for displayType and screenCount. `displays` must stay alive
    // until stopObservingDisplays(); a second call replaces the first.
    static void observeDisplays(Displays& displays);
    static void stopObservingDisplays();

    // Forgets the cached facts and the displays.
    static void resetForTesting();
};

}
