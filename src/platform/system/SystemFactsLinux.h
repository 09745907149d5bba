#pragma once

#include "platform/system/SystemFacts.h"
#include "platform/system/SystemRoots.h"

namespace lorvane {

// Whether the virtual-machine check asks the processor itself. Tests that
// imitate a machine with a tree of files skip it: the real processor would
// speak for the test machine.
enum class ProcessorProbe { Use, Skip };

// System facts of a Linux machine: /etc/os-release and uname for the system;
// the firmware's DMI table (/sys/class/dmi/id) or the device tree for the
// hardware; /proc/cpuinfo and the CPU topology in /sys for the processors;
// /proc/meminfo; the host name, /etc/machine-info's pretty name and the
// password database for the user. The agents of another desktop system that
// an exam looks for by name do not exist here. The virtual-machine check combines the
// processor's hypervisor bit, /sys/hypervisor, the device tree's hypervisor
// node and the DMI vendor and product names of known hypervisors.
class SystemFactsLinux final : public SystemFacts {
public:
    explicit SystemFactsLinux(SystemRoots roots = {}, ProcessorProbe processorProbe = ProcessorProbe::Use);

    OperatingSystemFacts operatingSystem() override;
    HardwareFacts hardware() override;
    ProcessorFacts processor() override;
    uint64_t physicalMemory() override;
    std::string hostName() override;
    std::string computerName() override;
    UserFacts currentUser() override;
    VirtualMachineCheck virtualMachine() override;
    // <proc>/self/maps, <proc>/self/exe and <proc>/self/uid_map.
    LoadedCodeCheck loadedCode() override;
    // None: Linux has no such agent.
    [[nodiscard]] bool hasSystemAgent(SystemAgent agent, Error* error) override;

private:
    SystemRoots roots_;
    ProcessorProbe processorProbe_;
};

}
