#include "monitoring/QVTSystemInfo.h"

#include "monitoring/QVTCameraGuard.h"
#include "platform/core/Assert.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/NetworkInterfaces.h"
#include "platform/system/System.h"
#include "platform/system/SystemFacts.h"
#include "platform/ui/Displays.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace lorvane {

namespace {

// The facts that cannot change while the program runs.
struct CachedFacts {
    std::string manufacturer;
    std::string model;
    uint64_t logicalProcessors = 0;
    uint64_t packages = 1;
    std::string systemType;
    uint64_t memory = 0;
    std::string osCaption;
    std::string processorName;
};

struct State {
    std::mutex mutex;
    std::optional<CachedFacts> facts;
    std::string displayType;
    uint64_t screenCount = 0;
    // Main thread only.
    FeedSubscription displaySubscription;
};

State& state()
{
    static State instance;
    return instance;
}

// e.g. "aarch64" => "arm64-based PC", "x86_64" => "x64-based PC", "" => "PC".
std::string systemTypeFor(const std::string& architecture)
{
    if (architecture.starts_with("arm") || architecture.starts_with("aarch64"))
        return "arm64-based PC";
    if (!architecture.empty())
        return "x64-based PC";
    return "PC";
}

// e.g. {"Debian GNU/Linux", 12, 0, 0, build ""} => "Debian GNU/Linux 12.0.0".
std::string captionFor(const OperatingSystemFacts& system)
{
    std::string name = !system.name.empty() ? system.name : (!system.kernelName.empty() ? system.kernelName : "Linux");
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " %lld.%lld.%lld", static_cast<long long>(system.majorVersion),
        static_cast<long long>(system.minorVersion), static_cast<long long>(system.patchVersion));
    std::string caption = name + numbers;
    if (!system.build.empty())
        caption += " (Build " + system.build + ")";
    return caption;
}

CachedFacts readFacts()
{
    SystemFacts& facts = System::shared().facts();
    HardwareFacts hardware = facts.hardware();
    ProcessorFacts processor = facts.processor();
    OperatingSystemFacts system = facts.operatingSystem();
    CachedFacts cached;
    cached.manufacturer = hardware.manufacturer;
    cached.model = hardware.model;
    cached.logicalProcessors = processor.logicalProcessors;
    cached.packages = std::max<uint64_t>(processor.packages, 1);
    cached.systemType = systemTypeFor(system.architecture);
    cached.memory = facts.physicalMemory();
    cached.osCaption = captionFor(system);
    cached.processorName = !processor.brand.empty() ? processor.brand : hardware.model;
    return cached;
}

template <class T> T cachedFact(T CachedFacts::*member)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.facts)
        s.facts = readFacts();
    return (*s.facts).*member;
}

// e.g. {0x00, 0x1b, 0x63, 0x84, 0x45, 0xe6} => "00:1B:63:84:45:E6".
std::string addressText(const Data& address)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
        address[4], address[5]);
    return text;
}

// Walks the hardware interfaces in index order: the first online one gives
// the online address, every other address is offline; each address once.
void collectOnlineMacAddress(std::string* onlineAddress, std::string* offlineAddress)
{
    std::vector<NetworkInterface> interfaces = System::shared().networkInterfaces().interfaces();
    std::erase_if(interfaces,
        [](const NetworkInterface& candidate) { return !candidate.hardware || candidate.hardwareAddress.size() != 6; });
    std::stable_sort(interfaces.begin(), interfaces.end(),
        [](const NetworkInterface& a, const NetworkInterface& b) { return a.index < b.index; });
    std::set<std::string> seen;
    std::string online;
    std::string offline;
    for (const NetworkInterface& candidate : interfaces) {
        std::string address = addressText(candidate.hardwareAddress);
        if (!seen.insert(address).second)
            continue;
        bool isOnline = candidate.running && (!candidate.ipv4Addresses.empty() || !candidate.ipv6Addresses.empty());
        if (online.empty() && isOnline) {
            online = address;
            continue;
        }
        if (!offline.empty())
            offline += ", ";
        offline += address;
    }
    if (onlineAddress)
        *onlineAddress = online;
    if (offlineAddress)
        *offlineAddress = offline;
}

std::string displayTypeFor(const std::optional<std::vector<DisplayInfo>>& displays)
{
    if (!displays || displays->empty())
        return "";
    bool builtin = std::any_of(displays->begin(), displays->end(), [](const DisplayInfo& d) { return d.builtin; });
    bool external = std::any_of(displays->begin(), displays->end(), [](const DisplayInfo& d) { return !d.builtin; });
    if (builtin && external)
        return "Built-in + External";
    return builtin ? "Built-in" : "External";
}

void takeDisplays(Displays& displays)
{
    std::string type = displayTypeFor(displays.onlineDisplays(nullptr));
    uint64_t screens = displays.screens().size();
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.displayType = std::move(type);
    s.screenCount = screens;
}

}

// static
std::string QVTSystemInfo::systemManufacturer()
{
    return cachedFact(&CachedFacts::manufacturer);
}

// static
std::string QVTSystemInfo::systemModel()
{
    return cachedFact(&CachedFacts::model);
}

// static
uint64_t QVTSystemInfo::numberOfLogicalProcessors()
{
    return cachedFact(&CachedFacts::logicalProcessors);
}

// static
uint64_t QVTSystemInfo::numberOfProcessors()
{
    return cachedFact(&CachedFacts::packages);
}

// static
std::string QVTSystemInfo::systemType()
{
    return cachedFact(&CachedFacts::systemType);
}

// static
uint64_t QVTSystemInfo::totalPhysicalMemory()
{
    return cachedFact(&CachedFacts::memory);
}

// static
std::string QVTSystemInfo::systemDrive()
{
    return "/";
}

// static
std::string QVTSystemInfo::systemDirectory()
{
    return "/usr";
}

// static
std::string QVTSystemInfo::osCaption()
{
    return cachedFact(&CachedFacts::osCaption);
}

// static
std::string QVTSystemInfo::processorName()
{
    return cachedFact(&CachedFacts::processorName);
}

// static
std::string QVTSystemInfo::onlineMacAddress()
{
    std::string online;
    collectOnlineMacAddress(&online, nullptr);
    return online;
}

// static
std::string QVTSystemInfo::offlineMacAddress()
{
    std::string offline;
    collectOnlineMacAddress(nullptr, &offline);
    return offline;
}

// static
bool QVTSystemInfo::hasBuiltinCamera()
{
    return QVTCameraGuard::hasBuiltInCamera();
}

// static
std::string QVTSystemInfo::displayType()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.displayType;
}

// static
uint64_t QVTSystemInfo::screenCount()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.screenCount;
}

// static
void QVTSystemInfo::observeDisplays(Displays& displays)
{
    LORVANE_ASSERT(Runtime::shared().isMainThread());
    takeDisplays(displays);
    state().displaySubscription = displays.screenParametersChanged().subscribe([&displays] { takeDisplays(displays); });
}

// static
void QVTSystemInfo::stopObservingDisplays()
{
    LORVANE_ASSERT(Runtime::shared().isMainThread());
    State& s = state();
    s.displaySubscription.reset();
    std::lock_guard lock(s.mutex);
    s.displayType.clear();
    s.screenCount = 0;
}

// static
void QVTSystemInfo::resetForTesting()
{
    stopObservingDisplays();
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.facts.reset();
}

}
