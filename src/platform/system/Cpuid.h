#pragma once

// Internal to platform/system: what the processor says about a hypervisor.
// CpuidX86.cpp asks the CPUID instruction; CpuidOther.cpp stands in on
// processors without it. CMake picks one.

#include <string>

namespace lorvane::cpuid {

struct HypervisorProbe {
    bool available = false;     // the processor could be asked
    bool hypervisorBit = false; // a hypervisor announces itself
    // The hypervisor's vendor signature, e.g. "KVMKVMKVM" (its NUL bytes
    // dropped); empty when none.
    std::string vendorSignature;
};

HypervisorProbe probeHypervisor();

}
