#pragma once

#include "platform/core/Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The operating system that runs the program.
struct OperatingSystemFacts {
    std::string name;         // e.g. "Debian GNU/Linux"
    std::string version;      // the distribution's version text, e.g. "12" or "22.04"
    int64_t majorVersion = 0; // the numbers of `version`: "22.04" => 22, 4, 0
    int64_t minorVersion = 0;
    int64_t patchVersion = 0;
    std::string build;         // the distribution's build id; empty for most
    std::string prettyName;    // e.g. "Debian GNU/Linux 12 (bookworm)"
    std::string kernelName;    // e.g. "Linux"
    std::string kernelRelease; // e.g. "6.1.0-18-amd64"
    std::string kernelVersion; // the kernel's build text
    std::string architecture;  // the machine's hardware name, e.g. "x86_64", "aarch64"
};

// The kind of enclosure, where the firmware tells it.
enum class ChassisKind {
    Unknown,
    Desktop,  // desktops, towers, minis, servers
    Portable, // laptops, notebooks, convertibles, detachables, tablets
    AllInOne, // a desktop built into its display
};

// The computer itself. Texts are empty where the firmware does not tell them
// or the program may not read them (serial number and UUID need privileges on
// Linux).
struct HardwareFacts {
    std::string manufacturer;
    std::string model; // the model's name, e.g. "ThinkPad X1 Carbon Gen 9"
    std::string serialNumber;
    std::string hardwareUUID; // the firmware's system UUID, upper-case text
    ChassisKind chassis = ChassisKind::Unknown;
    // Whether the computer has a display of its own (a laptop's panel, an
    // all-in-one's screen), connected or not.
    bool hasBuiltinDisplay = false;
};

// The processors.
struct ProcessorFacts {
    std::string brand;              // e.g. "Intel(R) Core(TM) i7-8850H CPU @ 2.60GHz"; empty when unknown
    uint64_t logicalProcessors = 0; // processors the system was configured with
    uint64_t physicalCores = 0;     // 0 when unknown
    uint64_t packages = 0;          // processor packages (sockets); 0 when unknown
    uint64_t frequencyHz = 0;       // nominal (maximum) clock; 0 when unknown
};

// The user the program runs as.
struct UserFacts {
    uint32_t userID = 0;
    std::string name;     // the login name, e.g. "kim"
    std::string fullName; // the account's full name; empty when none is recorded
    std::string homeDirectory;
};

// Whether the program runs inside a virtual machine.
struct VirtualMachineCheck {
    enum class Verdict {
        Native,  // at least one probe ran and none found a hypervisor
        Virtual, // a probe found a hypervisor
        Unknown, // no probe could run
    };
    Verdict verdict = Verdict::Unknown;
    // What the probes found, for the log, e.g. "CPUID hypervisor bit set (KVMKVMKVM)".
    std::string evidence;
};

// Whether the program runs only code of the system's and of its own: every
// file mapped executable into the process lies in the system's folders (/usr,
// /bin, /sbin, /lib*, /opt: root's) or in the program's own folder, and the
// process sees the machine's folders as they are (it runs in the machine's
// first user namespace; in one a user made, any folder may hold what that
// user mounted there).
struct LoadedCodeCheck {
    enum class Verdict {
        Own,     // nothing else is mapped into the program
        Foreign, // code from elsewhere is, or the folders cannot be trusted
        Unknown, // the process's map could not be read
    };
    Verdict verdict = Verdict::Unknown;
    // The files of other code mapped into the process, each once, in the
    // order of the map.
    std::vector<std::string> foreignFiles;
    // What was found, for the log and the alert.
    std::string evidence;
};

// Agents and windows of another desktop system that an exam looks for by their
// names. Where the system has none of them, a process or window of such a name
// is whatever program was named so, never the agent.
enum class SystemAgent {
    ForceQuitWindow,    // the window that ends programs, owned by "loginwindow"
    FontDownloadAgent,  // "FontRegistryUIAgent", whose dialog asks whether to download a font
    ScreenCaptureTool,  // the screenshot tool "screencapture"
    VoiceAssistant,     // "SiriNCService"
    Dictation,          // "DictationIM"
    TouchStrip,         // the touch strip's agent "com.apple.controlstrip" and the tools that drive it
    NotificationCentre, // the panel "NotificationTableWindow" of "com.apple.notificationcenterui"
};

// The agent's name for log lines, e.g. "font-download agent".
std::string_view systemAgentName(SystemAgent agent);

// Facts about the machine, the system and the user. A guest system that hides
// its hypervisor well can pass the virtual-machine check: it is a hurdle, not
// a proof.
//
// Threads: every method may be called from any thread. Each call reads afresh;
// callers that need a fact often cache it.
class SystemFacts {
public:
    static constexpr std::string_view kErrorDomain = "lorvane.systemFacts";
    static constexpr int64_t kUnsupported = 1;

    virtual ~SystemFacts();

    virtual OperatingSystemFacts operatingSystem() = 0;
    virtual HardwareFacts hardware() = 0;
    virtual ProcessorFacts processor() = 0;
    // Bytes of physical memory; 0 when unknown.
    virtual uint64_t physicalMemory() = 0;
    // The network host name, e.g. "exam-room-12".
    virtual std::string hostName() = 0;
    // The name the owner gave the computer (may hold blanks and capitals);
    // the host name when none was given.
    virtual std::string computerName() = 0;
    virtual UserFacts currentUser() = 0;
    virtual VirtualMachineCheck virtualMachine() = 0;
    virtual LoadedCodeCheck loadedCode() = 0;
    // Whether the system has the agent, so that a process or window of its
    // name is it; false with a kUnsupported error where it has not (Linux
    // has none of them).
    [[nodiscard]] virtual bool hasSystemAgent(SystemAgent agent, Error* error) = 0;
};

}
