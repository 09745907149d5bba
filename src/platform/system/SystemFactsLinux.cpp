#include "platform/system/SystemFactsLinux.h"

#include "platform/system/Cpuid.h"
#include "platform/system/LinuxFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lorvane {

namespace {

using Fields = std::map<std::string, std::string>;

// What the kernel appends to the path of a file replaced or deleted since it was mapped.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// The value of one line of an environment-like file (os-release,
// machine-info): 'single quoted', "double quoted" with backslash escapes, or
// bare. e.g. PRETTY_NAME="Debian GNU/Linux 12 (bookworm)" => Debian GNU/Linux 12 (bookworm)
std::string unquote(std::string_view value)
{
    if (value.empty() || (value.front() != '"' && value.front() != '\''))
        return linuxfiles::trim(value);
    char quote = value.front();
    std::string result;
    for (size_t i = 1; i < value.size(); ++i) {
        char c = value[i];
        if (c == quote)
            break;
        if (quote == '"' && c == '\\' && i + 1 < value.size())
            c = value[++i];
        result.push_back(c);
    }
    return result;
}

Fields parseEnvironmentFile(const std::string& text)
{
    Fields fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string trimmed = linuxfiles::trim(line);
        size_t equals = trimmed.find('=');
        if (trimmed.empty() || trimmed.front() == '#' || equals == std::string::npos || equals == 0)
            continue;
        fields[trimmed.substr(0, equals)] = unquote(std::string_view(trimmed).substr(equals + 1));
    }
    return fields;
}

std::string field(const Fields& fields, const std::string& key)
{
    auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
}

// The first three runs of digits: "22.04" => 22, 4, 0; "12" => 12, 0, 0. A run
// too long for 64 bits reads as the largest value.
std::vector<int64_t> versionNumbers(std::string_view text)
{
    std::vector<int64_t> numbers;
    size_t at = 0;
    while (at < text.size() && numbers.size() < 3) {
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        int64_t number = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            int digit = text[at] - '0';
            number = number > (INT64_MAX - digit) / 10 ? INT64_MAX : number * 10 + digit;
            ++at;
        }
        numbers.push_back(number);
    }
    numbers.resize(3, 0);
    return numbers;
}

// SMBIOS chassis types.
ChassisKind chassisKind(const std::string& type)
{
    auto number = linuxfiles::parseUnsigned(type);
    if (!number)
        return ChassisKind::Unknown;
    switch (*number) {
    case 3:  // desktop
    case 4:  // low-profile desktop
    case 5:  // pizza box
    case 6:  // mini tower
    case 7:  // tower
    case 15: // space-saving
    case 16: // lunch box
    case 17: // main server chassis
    case 23: // rack mount
    case 24: // sealed-case PC
    case 28: // blade
    case 35: // mini PC
    case 36: // stick PC
        return ChassisKind::Desktop;
    case 8:  // portable
    case 9:  // laptop
    case 10: // notebook
    case 11: // hand held
    case 14: // sub notebook
    case 30: // tablet
    case 31: // convertible
    case 32: // detachable
        return ChassisKind::Portable;
    case 13: // all in one
        return ChassisKind::AllInOne;
    default:
        return ChassisKind::Unknown;
    }
}

// Connectors of panels built into the computer: e.g. "card0-eDP-1".
bool hasBuiltinPanelConnector(const std::string& drmFolder)
{
    for (const auto& name : linuxfiles::list(drmFolder)) {
        if (!name.starts_with("card"))
            continue;
        if (name.find("-eDP-") != std::string::npos || name.find("-LVDS-") != std::string::npos
            || name.find("-DSI-") != std::string::npos)
            return true;
    }
    return false;
}

std::string upperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "key : value" lines of /proc/cpuinfo, one map per processor.
std::vector<Fields> parseCpuInfo(const std::string& text)
{
    std::vector<Fields> processors(1);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        if (linuxfiles::trim(line).empty()) {
            if (!processors.back().empty())
                processors.emplace_back();
            continue;
        }
        if (colon == std::string::npos)
            continue;
        processors.back()[linuxfiles::trim(std::string_view(line).substr(0, colon))]
            = linuxfiles::trim(std::string_view(line).substr(colon + 1));
    }
    if (processors.back().empty())
        processors.pop_back();
    return processors;
}

// The names "cpu0", "cpu1", ... of a CPU folder.
std::vector<std::string> cpuFolders(const std::string& folder)
{
    std::vector<std::string> cpus;
    for (const auto& name : linuxfiles::list(folder)) {
        if (name.size() > 3 && name.starts_with("cpu") && linuxfiles::parseUnsigned(std::string_view(name).substr(3)))
            cpus.push_back(name);
    }
    return cpus;
}

// Vendor and product names that hypervisors give their guests' firmware,
// matched at the start of the DMI texts.
constexpr std::string_view kHypervisorFirmwareNames[] = {
    "QEMU",
    "KVM",
    "VMware",
    "VMW",
    "innotek GmbH",
    "VirtualBox",
    "Xen",
    "Bochs",
    "Parallels",
    "BHYVE",
    "Amazon EC2",
    "Google Compute Engine",
    "OpenStack",
    "KubeVirt",
    "Apple Virtualization",
};

std::string hypervisorFirmwareName(const std::string& text)
{
    for (auto name : kHypervisorFirmwareNames) {
        if (text.starts_with(name))
            return text;
    }
    return {};
}

}

SystemFactsLinux::SystemFactsLinux(SystemRoots roots, ProcessorProbe processorProbe)
    : roots_(std::move(roots))
    , processorProbe_(processorProbe)
{
}

OperatingSystemFacts SystemFactsLinux::operatingSystem()
{
    OperatingSystemFacts facts;
    auto text = linuxfiles::read(roots_.etc + "/os-release");
    if (!text)
        text = linuxfiles::read(roots_.usrLib + "/os-release");
    Fields release = parseEnvironmentFile(text.value_or(std::string()));
    facts.name = field(release, "NAME");
    facts.version = field(release, "VERSION_ID");
    facts.build = field(release, "BUILD_ID");
    facts.prettyName = field(release, "PRETTY_NAME");
    auto numbers = versionNumbers(facts.version);
    facts.majorVersion = numbers[0];
    facts.minorVersion = numbers[1];
    facts.patchVersion = numbers[2];

    struct utsname names {};
    if (::uname(&names) == 0) {
        facts.kernelName = names.sysname;
        facts.kernelRelease = names.release;
        facts.kernelVersion = names.version;
        facts.architecture = names.machine;
    }
    return facts;
}

HardwareFacts SystemFactsLinux::hardware()
{
    HardwareFacts facts;
    std::string dmi = roots_.sys + "/class/dmi/id/";
    std::string deviceTree = roots_.sys + "/firmware/devicetree/base/";
    facts.manufacturer = linuxfiles::readTrimmed(dmi + "sys_vendor");
    facts.model = linuxfiles::readTrimmed(dmi + "product_name");
    facts.serialNumber = linuxfiles::readTrimmed(dmi + "product_serial");
    facts.hardwareUUID = upperCase(linuxfiles::readTrimmed(dmi + "product_uuid"));
    facts.chassis = chassisKind(linuxfiles::readTrimmed(dmi + "chassis_type"));
    // Machines without DMI (most Arm boards) describe themselves in the device tree.
    if (facts.model.empty())
        facts.model = linuxfiles::readTrimmed(deviceTree + "model");
    if (facts.serialNumber.empty())
        facts.serialNumber = linuxfiles::readTrimmed(deviceTree + "serial-number");
    facts.hasBuiltinDisplay = facts.chassis == ChassisKind::Portable || facts.chassis == ChassisKind::AllInOne
        || hasBuiltinPanelConnector(roots_.sys + "/class/drm");
    return facts;
}

ProcessorFacts SystemFactsLinux::processor()
{
    ProcessorFacts facts;
    std::string cpuFolder = roots_.sys + "/devices/system/cpu";
    std::vector<Fields> cpuInfo = parseCpuInfo(linuxfiles::read(roots_.proc + "/cpuinfo").value_or(std::string()));
    for (const auto& cpu : cpuInfo) {
        if (facts.brand.empty())
            facts.brand = field(cpu, "model name");
    }

    std::vector<std::string> cpus = cpuFolders(cpuFolder);
    facts.logicalProcessors
        = cpus.empty() ? static_cast<uint64_t>(std::max(0L, ::sysconf(_SC_NPROCESSORS_CONF))) : cpus.size();

    std::set<uint64_t> packages;
    std::set<std::pair<uint64_t, uint64_t>> cores;
    for (const auto& cpu : cpus) {
        auto package = linuxfiles::parseUnsigned(
            linuxfiles::readTrimmed(cpuFolder + "/" + cpu + "/topology/physical_package_id"));
        auto core = linuxfiles::parseUnsigned(linuxfiles::readTrimmed(cpuFolder + "/" + cpu + "/topology/core_id"));
        if (package)
            packages.insert(*package);
        if (package && core)
            cores.insert({ *package, *core });
    }
    if (packages.empty()) {
        for (const auto& cpu : cpuInfo) {
            auto package = linuxfiles::parseUnsigned(field(cpu, "physical id"));
            auto core = linuxfiles::parseUnsigned(field(cpu, "core id"));
            if (package)
                packages.insert(*package);
            if (package && core)
                cores.insert({ *package, *core });
        }
    }
    facts.packages = packages.size();
    facts.physicalCores = cores.size();

    if (auto kiloHertz
        = linuxfiles::parseUnsigned(linuxfiles::readTrimmed(cpuFolder + "/cpu0/cpufreq/cpuinfo_max_freq"))) {
        facts.frequencyHz = *kiloHertz * 1000;
    } else if (!cpuInfo.empty()) {
        // "cpu MHz : 2592.000": the clock at the moment, where no nominal one is told.
        std::string megaHertz = field(cpuInfo.front(), "cpu MHz");
        auto whole = linuxfiles::parseUnsigned(megaHertz.substr(0, megaHertz.find('.')));
        if (whole)
            facts.frequencyHz = *whole * 1000000;
    }
    return facts;
}

uint64_t SystemFactsLinux::physicalMemory()
{
    // "MemTotal:       16314428 kB"
    std::istringstream lines(linuxfiles::read(roots_.proc + "/meminfo").value_or(std::string()));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("MemTotal:"))
            continue;
        std::istringstream words(line.substr(9));
        uint64_t kiloBytes = 0;
        std::string unit;
        if (words >> kiloBytes >> unit && unit == "kB" && kiloBytes <= UINT64_MAX / 1024)
            return kiloBytes * 1024;
        return 0;
    }
    return 0;
}

std::string SystemFactsLinux::hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string SystemFactsLinux::computerName()
{
    Fields machineInfo = parseEnvironmentFile(linuxfiles::read(roots_.etc + "/machine-info").value_or(std::string()));
    std::string pretty = field(machineInfo, "PRETTY_HOSTNAME");
    return pretty.empty() ? hostName() : pretty;
}

UserFacts SystemFactsLinux::currentUser()
{
    UserFacts facts;
    facts.userID = static_cast<uint32_t>(::getuid());
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int result = 0;
    while ((result = ::getpwuid_r(facts.userID, &entry, buffer.data(), buffer.size(), &found)) == ERANGE
        && buffer.size() < 1024 * 1024)
        buffer.resize(buffer.size() * 2);
    if (result != 0 || !found)
        return facts;
    facts.name = entry.pw_name ? entry.pw_name : "";
    // The comment field: "Full Name,Room,Work phone,Home phone,Other".
    std::string comment = entry.pw_gecos ? entry.pw_gecos : "";
    facts.fullName = linuxfiles::trim(std::string_view(comment).substr(0, comment.find(',')));
    facts.homeDirectory = entry.pw_dir ? entry.pw_dir : "";
    return facts;
}

LoadedCodeCheck SystemFactsLinux::loadedCode()
{
    LoadedCodeCheck check;
    // The folders' names mean what they say only in the machine's first user
    // namespace, whose map is the identity of every user id.
    const std::optional<std::string> userMap = linuxfiles::read(roots_.proc + "/self/uid_map");
    if (!userMap) {
        check.evidence = "the program's user namespace cannot be read";
        return check;
    }
    std::istringstream fields(*userMap);
    std::vector<std::string> map { std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>() };
    if (map != std::vector<std::string> { "0", "0", "4294967295" }) {
        check.verdict = LoadedCodeCheck::Verdict::Foreign;
        check.evidence = "the program runs in a user namespace that a user made (user ids mapped as \""
            + linuxfiles::trim(*userMap) + "\"), where its folders may hold whatever that user mounted on them";
        return check;
    }
    std::error_code error;
    std::string program = std::filesystem::read_symlink(roots_.proc + "/self/exe", error).string();
    if (program.ends_with(kDeletedSuffix))
        program.resize(program.size() - kDeletedSuffix.size());
    const std::string programFolder = program.substr(0, program.rfind('/') + 1);
    std::ifstream maps(roots_.proc + "/self/maps");
    if (!maps) {
        check.evidence = "the program's memory map cannot be read";
        return check;
    }
    // address perms offset device inode [path]: code is mapped executable.
    std::set<std::string> seen;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream entry(line);
        std::string address, permissions, offset, device, inode;
        entry >> address >> permissions >> offset >> device >> inode;
        if (permissions.size() < 3 || permissions[2] != 'x')
            continue;
        std::string path;
        std::getline(entry >> std::ws, path);
        if (path.ends_with(kDeletedSuffix))
            path.resize(path.size() - kDeletedSuffix.size());
        // Anonymous code ([vdso], a JIT's) comes from code already mapped.
        if (!path.starts_with('/') || linuxfiles::inSystemFolder(path)
            || (!programFolder.empty() && path.starts_with(programFolder)))
            continue;
        if (seen.insert(path).second)
            check.foreignFiles.push_back(path);
    }
    if (check.foreignFiles.empty()) {
        check.verdict = LoadedCodeCheck::Verdict::Own;
        check.evidence = "only the system's code and the program's own (" + programFolder + ") is mapped into it";
        return check;
    }
    check.verdict = LoadedCodeCheck::Verdict::Foreign;
    std::string files;
    for (const std::string& file : check.foreignFiles)
        files += (files.empty() ? "" : ", ") + file;
    check.evidence = "code from outside the system's folders and the program's own is mapped into it: " + files;
    return check;
}

VirtualMachineCheck SystemFactsLinux::virtualMachine()
{
    std::vector<std::string> findings;
    bool probed = false;

    if (processorProbe_ == ProcessorProbe::Use) {
        cpuid::HypervisorProbe probe = cpuid::probeHypervisor();
        probed |= probe.available;
        if (probe.hypervisorBit) {
            findings.push_back("CPUID hypervisor bit set"
                + (probe.vendorSignature.empty() ? std::string() : " (" + probe.vendorSignature + ")"));
        }
    }

    std::string hypervisorType = linuxfiles::readTrimmed(roots_.sys + "/hypervisor/type");
    if (!hypervisorType.empty())
        findings.push_back("hypervisor type " + hypervisorType);

    std::string deviceTree = roots_.sys + "/firmware/devicetree/base";
    if (linuxfiles::exists(deviceTree)) {
        probed = true;
        if (linuxfiles::exists(deviceTree + "/hypervisor")) {
            std::string compatible = linuxfiles::readTrimmed(deviceTree + "/hypervisor/compatible");
            findings.push_back(
                "device tree hypervisor node" + (compatible.empty() ? std::string() : " (" + compatible + ")"));
        }
    }

    std::string dmi = roots_.sys + "/class/dmi/id/";
    if (linuxfiles::exists(dmi)) {
        probed = true;
        for (const char* key : { "sys_vendor", "product_name", "board_vendor", "bios_vendor" }) {
            std::string name = hypervisorFirmwareName(linuxfiles::readTrimmed(dmi + key));
            if (!name.empty())
                findings.push_back(std::string("firmware ") + key + " " + name);
        }
        if (linuxfiles::readTrimmed(dmi + "sys_vendor") == "Microsoft Corporation"
            && linuxfiles::readTrimmed(dmi + "product_name") == "Virtual Machine")
            findings.push_back("firmware of a Hyper-V virtual machine");
    }

    VirtualMachineCheck check;
    if (!findings.empty()) {
        check.verdict = VirtualMachineCheck::Verdict::Virtual;
        for (const auto& finding : findings)
            check.evidence += (check.evidence.empty() ? "" : "; ") + finding;
    } else if (probed) {
        check.verdict = VirtualMachineCheck::Verdict::Native;
        check.evidence = "no hypervisor found";
    } else {
        check.evidence = "no probe available";
    }
    return check;
}

bool SystemFactsLinux::hasSystemAgent(SystemAgent agent, Error* error)
{
    setError(error,
        Error::make(std::string(kErrorDomain), kUnsupported,
            "unsupported: Linux has no " + std::string(systemAgentName(agent))
                + "; a process or window of its name is another program"));
    return false;
}

}
