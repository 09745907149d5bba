#include "platform/headless/HeadlessSystemFacts.h"

#include "platform/headless/HeadlessProcesses.h"

namespace lorvane {

HeadlessSystemFacts::HeadlessSystemFacts()
    : facts_(defaultFacts())
{
}

// static
HeadlessSystemFacts::Facts HeadlessSystemFacts::defaultFacts()
{
    Facts facts;
    facts.operatingSystem = { "Debian GNU/Linux", "12", 12, 0, 0, "", "Debian GNU/Linux 12 (bookworm)", "Linux",
        "6.1.0-18-amd64", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)", "x86_64" };
    facts.hardware = { "LENOVO", "ThinkPad X1 Carbon Gen 9", "PF3ABCDE", "6F1D9C4A-2B7E-4E1A-9C3D-0A1B2C3D4E5F",
        ChassisKind::Portable, true };
    facts.processor = { "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz", 8, 4, 1, 4700000000 };
    facts.physicalMemory = 16ull * 1024 * 1024 * 1024;
    facts.hostName = "exam-laptop";
    facts.computerName = "Exam Laptop";
    facts.currentUser = { HeadlessProcesses::kDefaultUserID, "candidate", "Kim Candidate", "/home/candidate" };
    facts.virtualMachine = { VirtualMachineCheck::Verdict::Native, "no hypervisor found" };
    facts.loadedCode = { LoadedCodeCheck::Verdict::Own, {}, "only the system's code and the program's own" };
    return facts;
}

void HeadlessSystemFacts::setFacts(Facts facts)
{
    std::lock_guard lock(mutex_);
    facts_ = std::move(facts);
}

HeadlessSystemFacts::Facts HeadlessSystemFacts::currentFacts() const
{
    std::lock_guard lock(mutex_);
    return facts_;
}

OperatingSystemFacts HeadlessSystemFacts::operatingSystem()
{
    return currentFacts().operatingSystem;
}
HardwareFacts HeadlessSystemFacts::hardware()
{
    return currentFacts().hardware;
}
ProcessorFacts HeadlessSystemFacts::processor()
{
    return currentFacts().processor;
}
uint64_t HeadlessSystemFacts::physicalMemory()
{
    return currentFacts().physicalMemory;
}
std::string HeadlessSystemFacts::hostName()
{
    return currentFacts().hostName;
}
std::string HeadlessSystemFacts::computerName()
{
    return currentFacts().computerName;
}
UserFacts HeadlessSystemFacts::currentUser()
{
    return currentFacts().currentUser;
}
VirtualMachineCheck HeadlessSystemFacts::virtualMachine()
{
    return currentFacts().virtualMachine;
}

LoadedCodeCheck HeadlessSystemFacts::loadedCode()
{
    return currentFacts().loadedCode;
}

bool HeadlessSystemFacts::hasSystemAgent(SystemAgent agent, Error* error)
{
    if (currentFacts().systemAgents)
        return true;
    setError(error,
        Error::make(std::string(kErrorDomain), kUnsupported,
            "unsupported: this machine has no " + std::string(systemAgentName(agent))));
    return false;
}

}
