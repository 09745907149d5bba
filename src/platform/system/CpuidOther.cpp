#include "platform/system/Cpuid.h"

namespace lorvane::cpuid {

HypervisorProbe probeHypervisor()
{
    return {};
}

}
