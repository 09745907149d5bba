#pragma once

#include "platform/system/SystemFacts.h"

#include <mutex>

namespace lorvane {

// Scripted system facts for tests: what setFacts() was given, at first a
// native portable Linux machine.
//
// Threads: every method may be called from any thread.
class HeadlessSystemFacts final : public SystemFacts {
public:
    struct Facts {
        OperatingSystemFacts operatingSystem;
        HardwareFacts hardware;
        ProcessorFacts processor;
        uint64_t physicalMemory = 0;
        std::string hostName;
        std::string computerName;
        UserFacts currentUser;
        VirtualMachineCheck virtualMachine;
        LoadedCodeCheck loadedCode;
        // Whether the simulated machine has the other desktop system's
        // agents (all of them, as that system has), or none, as on Linux.
        bool systemAgents = true;
    };

    HeadlessSystemFacts();

    // The machine the default facts describe.
    static Facts defaultFacts();
    void setFacts(Facts facts);
    Facts currentFacts() const;

    OperatingSystemFacts operatingSystem() override;
    HardwareFacts hardware() override;
    ProcessorFacts processor() override;
    uint64_t physicalMemory() override;
    std::string hostName() override;
    std::string computerName() override;
    UserFacts currentUser() override;
    VirtualMachineCheck virtualMachine() override;
    LoadedCodeCheck loadedCode() override;
    [[nodiscard]] bool hasSystemAgent(SystemAgent agent, Error* error) override;

private:
    mutable std::mutex mutex_;
    Facts facts_;
};

}
