#pragma once

#include <string>

namespace lorvane {

// Where the Linux implementations read the system's state. The program uses
// the defaults; tests point them at a tree of their own that imitates the
// kernel's files (DMI, power supplies, rfkill, input devices, ...).
struct SystemRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string etc = "/etc";
    std::string usrLib = "/usr/lib";
};

}
