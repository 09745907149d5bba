#include "platform/system/Cpuid.h"

#include <cpuid.h>
#include <cstring>

namespace lorvane::cpuid {

namespace {

constexpr unsigned kFeatureLeaf = 1;
constexpr unsigned kHypervisorBit = 1u << 31; // ECX of the feature leaf
constexpr unsigned kHypervisorLeaf = 0x40000000;

}

HypervisorProbe probeHypervisor()
{
    HypervisorProbe probe;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(kFeatureLeaf, &eax, &ebx, &ecx, &edx))
        return probe;
    probe.available = true;
    probe.hypervisorBit = (ecx & kHypervisorBit) != 0;
    if (!probe.hypervisorBit)
        return probe;
    // The hypervisor leaves lie above the processor's own, so __get_cpuid
    // (which checks against the highest standard leaf) cannot ask them.
    __cpuid(kHypervisorLeaf, eax, ebx, ecx, edx);
    char signature[12];
    std::memcpy(signature, &ebx, 4);
    std::memcpy(signature + 4, &ecx, 4);
    std::memcpy(signature + 8, &edx, 4);
    for (char c : signature) {
        if (c != '\0')
            probe.vendorSignature.push_back(c);
    }
    return probe;
}

}
