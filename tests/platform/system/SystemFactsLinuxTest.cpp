#include "platform/system/SystemFactsLinux.h"

#include "FakeTree.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <unistd.h>

namespace lorvane {
namespace {

using testing::FakeTree;

SystemRoots rootsIn(const FakeTree& tree)
{
    return { tree.path("proc"), tree.path("sys"), tree.path("dev"), tree.path("etc"), tree.path("usr/lib") };
}

SystemFactsLinux factsOf(const FakeTree& tree)
{
    return SystemFactsLinux(rootsIn(tree), ProcessorProbe::Skip);
}

TEST(SystemFactsLinux, DescribesThisMachine)
{
    SystemFactsLinux facts;
    OperatingSystemFacts os = facts.operatingSystem();
    EXPECT_FALSE(os.name.empty());
    EXPECT_FALSE(os.prettyName.empty());
    EXPECT_EQ(os.kernelName, "Linux");
    EXPECT_FALSE(os.kernelRelease.empty());
    EXPECT_FALSE(os.architecture.empty());

    ProcessorFacts processor = facts.processor();
    EXPECT_EQ(processor.logicalProcessors, static_cast<uint64_t>(::sysconf(_SC_NPROCESSORS_CONF)));
    EXPECT_GT(facts.physicalMemory(), 0u);

    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(facts.hostName(), host);
    EXPECT_FALSE(facts.computerName().empty());

    UserFacts user = facts.currentUser();
    EXPECT_EQ(user.userID, ::getuid());
    EXPECT_FALSE(user.name.empty());
    EXPECT_FALSE(user.homeDirectory.empty());
}

TEST(SystemFactsLinux, VirtualMachineCheckAgreesWithTheKernel)
{
    // The kernel lists the processor's hypervisor bit among the cpuinfo flags.
    bool hypervisorFlag = false;
    std::ifstream cpuInfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuInfo, line);) {
        if (line.starts_with("flags") && line.find(" hypervisor") != std::string::npos)
            hypervisorFlag = true;
    }
    VirtualMachineCheck check = SystemFactsLinux().virtualMachine();
    if (hypervisorFlag) {
        EXPECT_EQ(check.verdict, VirtualMachineCheck::Verdict::Virtual);
        EXPECT_NE(check.evidence.find("CPUID hypervisor bit"), std::string::npos) << check.evidence;
    }
    EXPECT_FALSE(check.evidence.empty());
}

TEST(SystemFactsLinux, ReadsTheOperatingSystemRelease)
{
    struct Release {
        std::string name, version;
        int64_t majorVersion, minorVersion, patchVersion;
        std::string build, prettyName;
    };
    struct Case {
        const char* name;
        const char* etcRelease; // null: no /etc/os-release
        const char* usrLibRelease;
        Release expected;
    } kCases[] = {
        { "quoted values",
            "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", nullptr,
            { "Debian GNU/Linux", "12", 12, 0, 0, "", "Debian GNU/Linux 12 (bookworm)" } },
        { "bare, single-quoted, escapes, comments",
            "# comment\nNAME=Ubuntu\nVERSION_ID='22.04'\nBUILD_ID=20240101\n"
            "PRETTY_NAME=\"Ubuntu \\\"Jammy\\\" 22.04.4\"\n  \nnot a line\n",
            nullptr, { "Ubuntu", "22.04", 22, 4, 0, "20240101", "Ubuntu \"Jammy\" 22.04.4" } },
        { "three numbers and more", "NAME=Fedora\nVERSION_ID=39.1.2.7\n", nullptr,
            { "Fedora", "39.1.2.7", 39, 1, 2, "", "" } },
        { "no numbers", "NAME=Arch Linux\nVERSION_ID=rolling\n", nullptr,
            { "Arch Linux", "rolling", 0, 0, 0, "", "" } },
        { "a number too long saturates", "VERSION_ID=123456789012345678901234567890\n", nullptr,
            { "", "123456789012345678901234567890", INT64_MAX, 0, 0, "", "" } },
        { "falls back to /usr/lib", nullptr, "NAME=\"openSUSE Tumbleweed\"\nVERSION_ID=\"20240301\"\n",
            { "openSUSE Tumbleweed", "20240301", 20240301, 0, 0, "", "" } },
        { "no release file", nullptr, nullptr, { "", "", 0, 0, 0, "", "" } },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        if (c.etcRelease)
            tree.write("etc/os-release", c.etcRelease);
        if (c.usrLibRelease)
            tree.write("usr/lib/os-release", c.usrLibRelease);
        OperatingSystemFacts os = factsOf(tree).operatingSystem();
        EXPECT_EQ(os.name, c.expected.name);
        EXPECT_EQ(os.version, c.expected.version);
        EXPECT_EQ(os.majorVersion, c.expected.majorVersion);
        EXPECT_EQ(os.minorVersion, c.expected.minorVersion);
        EXPECT_EQ(os.patchVersion, c.expected.patchVersion);
        EXPECT_EQ(os.build, c.expected.build);
        EXPECT_EQ(os.prettyName, c.expected.prettyName);
        EXPECT_EQ(os.kernelName, "Linux"); // uname speaks for the real kernel
    }
}

TEST(SystemFactsLinux, ReadsTheHardwareFromFirmwareTables)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        HardwareFacts expected;
    } kCases[] = {
        { "laptop",
            { { "sys/class/dmi/id/sys_vendor", "LENOVO\n" }, { "sys/class/dmi/id/product_name", "20XW0026GE\n" },
                { "sys/class/dmi/id/product_serial", "PF3ABCDE\n" },
                { "sys/class/dmi/id/product_uuid", "6f1d9c4a-2b7e-4e1a-9c3d-0a1b2c3d4e5f\n" },
                { "sys/class/dmi/id/chassis_type", "10\n" } },
            { "LENOVO", "20XW0026GE", "PF3ABCDE", "6F1D9C4A-2B7E-4E1A-9C3D-0A1B2C3D4E5F", ChassisKind::Portable,
                true } },
        { "tower", { { "sys/class/dmi/id/sys_vendor", "Dell Inc." }, { "sys/class/dmi/id/chassis_type", "7" } },
            { "Dell Inc.", "", "", "", ChassisKind::Desktop, false } },
        { "all-in-one", { { "sys/class/dmi/id/chassis_type", "13" } },
            { "", "", "", "", ChassisKind::AllInOne, true } },
        { "unknown chassis with a panel connector",
            { { "sys/class/dmi/id/chassis_type", "2" }, { "sys/class/drm/card0-eDP-1/status", "connected" },
                { "sys/class/drm/card0-HDMI-A-1/status", "disconnected" } },
            { "", "", "", "", ChassisKind::Unknown, true } },
        { "desktop with external connectors only",
            { { "sys/class/dmi/id/chassis_type", "3" }, { "sys/class/drm/card0-DP-1/status", "connected" } },
            { "", "", "", "", ChassisKind::Desktop, false } },
        { "board with a device tree",
            { { "sys/firmware/devicetree/base/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31) },
                { "sys/firmware/devicetree/base/serial-number", std::string("10000000abcdef01\0", 17) } },
            { "", "Raspberry Pi 4 Model B Rev 1.4", "10000000abcdef01", "", ChassisKind::Unknown, false } },
        { "nothing told", {}, {} },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        tree.write(c.files);
        HardwareFacts hardware = factsOf(tree).hardware();
        EXPECT_EQ(hardware.manufacturer, c.expected.manufacturer);
        EXPECT_EQ(hardware.model, c.expected.model);
        EXPECT_EQ(hardware.serialNumber, c.expected.serialNumber);
        EXPECT_EQ(hardware.hardwareUUID, c.expected.hardwareUUID);
        EXPECT_EQ(hardware.chassis, c.expected.chassis);
        EXPECT_EQ(hardware.hasBuiltinDisplay, c.expected.hasBuiltinDisplay);
    }
}

TEST(SystemFactsLinux, CountsProcessorsFromTheTopology)
{
    FakeTree tree;
    // Two packages of two cores with two threads each.
    for (int cpu = 0; cpu < 8; ++cpu) {
        std::string folder = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        tree.write(folder + "physical_package_id", std::to_string(cpu / 4) + "\n");
        tree.write(folder + "core_id", std::to_string((cpu / 2) % 2) + "\n");
    }
    tree.makeFolder("sys/devices/system/cpu/cpufreq");
    tree.makeFolder("sys/devices/system/cpu/cpuidle");
    tree.write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4700000\n");
    tree.write("proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8850H CPU @ 2.60GHz\n"
        "cpu MHz\t\t: 2592.000\n\nprocessor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-8850H CPU @ 2.60GHz\n");
    tree.write("proc/meminfo", "MemTotal:       16314428 kB\nMemFree:         1000000 kB\n");

    SystemFactsLinux facts = factsOf(tree);
    ProcessorFacts processor = facts.processor();
    EXPECT_EQ(processor.brand, "Intel(R) Core(TM) i7-8850H CPU @ 2.60GHz");
    EXPECT_EQ(processor.logicalProcessors, 8u);
    EXPECT_EQ(processor.physicalCores, 4u);
    EXPECT_EQ(processor.packages, 2u);
    EXPECT_EQ(processor.frequencyHz, 4700000000u);
    EXPECT_EQ(facts.physicalMemory(), 16314428ull * 1024);
}

TEST(SystemFactsLinux, FallsBackToCpuInfoAndItsClock)
{
    FakeTree tree;
    tree.makeFolder("sys/devices/system/cpu/cpu0");
    tree.makeFolder("sys/devices/system/cpu/cpu1");
    tree.write("proc/cpuinfo",
        "processor\t: 0\nmodel name\t: AMD EPYC\nphysical id\t: 0\ncore id\t\t: 0\ncpu MHz\t\t: 2994.375\n\n"
        "processor\t: 1\nmodel name\t: AMD EPYC\nphysical id\t: 0\ncore id\t\t: 1\ncpu MHz\t\t: 2994.375\n");
    tree.write("proc/meminfo", "MemFree: 5 kB\n");
    SystemFactsLinux facts = factsOf(tree);
    ProcessorFacts processor = facts.processor();
    EXPECT_EQ(processor.brand, "AMD EPYC");
    EXPECT_EQ(processor.logicalProcessors, 2u);
    EXPECT_EQ(processor.physicalCores, 2u);
    EXPECT_EQ(processor.packages, 1u);
    EXPECT_EQ(processor.frequencyHz, 2994000000u);
    EXPECT_EQ(facts.physicalMemory(), 0u);
}

TEST(SystemFactsLinux, ComputerNameIsThePrettyHostName)
{
    FakeTree tree;
    SystemFactsLinux facts = factsOf(tree);
    EXPECT_EQ(facts.computerName(), facts.hostName());
    tree.write("etc/machine-info", "PRETTY_HOSTNAME=\"Kim's Laptop\"\nICON_NAME=computer-laptop\n");
    EXPECT_EQ(facts.computerName(), "Kim's Laptop");
}

TEST(SystemFactsLinux, FindsHypervisorsInTheFirmwareAndDeviceTree)
{
    using Verdict = VirtualMachineCheck::Verdict;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        Verdict verdict;
        const char* evidence;
    } kCases[] = {
        { "QEMU",
            { { "sys/class/dmi/id/sys_vendor", "QEMU\n" },
                { "sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)\n" } },
            Verdict::Virtual, "firmware sys_vendor QEMU" },
        { "VirtualBox",
            { { "sys/class/dmi/id/sys_vendor", "innotek GmbH" }, { "sys/class/dmi/id/product_name", "VirtualBox" } },
            Verdict::Virtual, "firmware product_name VirtualBox" },
        { "VMware", { { "sys/class/dmi/id/sys_vendor", "VMware, Inc." } }, Verdict::Virtual,
            "firmware sys_vendor VMware, Inc." },
        { "Hyper-V",
            { { "sys/class/dmi/id/sys_vendor", "Microsoft Corporation" },
                { "sys/class/dmi/id/product_name", "Virtual Machine" } },
            Verdict::Virtual, "Hyper-V" },
        { "a Microsoft laptop",
            { { "sys/class/dmi/id/sys_vendor", "Microsoft Corporation" },
                { "sys/class/dmi/id/product_name", "Surface Laptop 5" } },
            Verdict::Native, "no hypervisor found" },
        { "Xen", { { "sys/hypervisor/type", "xen\n" } }, Verdict::Virtual, "hypervisor type xen" },
        { "Arm guest",
            { { "sys/firmware/devicetree/base/model", "linux,dummy-virt" },
                { "sys/firmware/devicetree/base/hypervisor/compatible", std::string("xen,xen\0", 8) } },
            Verdict::Virtual, "device tree hypervisor node (xen,xen)" },
        { "a real laptop",
            { { "sys/class/dmi/id/sys_vendor", "LENOVO" }, { "sys/class/dmi/id/product_name", "20XW0026GE" } },
            Verdict::Native, "no hypervisor found" },
        { "nothing to ask", {}, Verdict::Unknown, "no probe available" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        tree.write(c.files);
        VirtualMachineCheck check = factsOf(tree).virtualMachine();
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_NE(check.evidence.find(c.evidence), std::string::npos) << check.evidence;
    }
}


// The code mapped into the program, judged from its memory map: only files
// mapped executable count, and only those outside the system's folders and
// the program's own; the folders count only in the machine's own user
// namespace.
TEST(SystemFactsLinux, TellsCodeFromOutsideTheSystemAndTheProgramMappedIntoIt)
{
    const std::string identity = "         0          0 4294967295\n";
    const std::string systemCode = "7f00-7f10 r-xp 00000000 08:01 11 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
                                   "7f10-7f20 r--p 00000000 08:01 11 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
                                   "7f20-7f30 r-xp 00000000 08:01 12 /lib/x86_64-linux-gnu/ld-linux-x86-64.so.2\n"
                                   "7f30-7f40 r-xp 00000000 00:00 0 [vdso]\n"
                                   "7f40-7f50 rwxp 00000000 00:00 0 \n";
    struct Case {
        const char* name;
        std::string userMap;
        std::string maps;
        LoadedCodeCheck::Verdict verdict;
        std::vector<std::string> foreign;
    } cases[] = {
        { "the system's and the program's own", identity,
            systemCode + "5500-5600 r-xp 00000000 08:01 13 /opt/exam/bin/lorvane\n"
                         "5600-5700 r-xp 00000000 08:01 14 /opt/exam/bin/libown.so\n",
            LoadedCodeCheck::Verdict::Own, {} },
        { "a preloaded library in the candidate's home", identity,
            systemCode + "7f50-7f60 r-xp 00000000 08:01 15 /home/kim/notes.so\n"
                         "7f60-7f70 r-xp 00001000 08:01 15 /home/kim/notes.so\n",
            LoadedCodeCheck::Verdict::Foreign, { "/home/kim/notes.so" } },
        { "a deleted library is judged by where it was", identity,
            systemCode + "7f50-7f60 r-xp 00000000 08:01 16 /tmp/my lib.so (deleted)\n"
                         "7f60-7f70 r-xp 00000000 08:01 17 /usr/lib/x86_64-linux-gnu/libold.so (deleted)\n",
            LoadedCodeCheck::Verdict::Foreign, { "/tmp/my lib.so" } },
        { "data of the candidate's, not executable, is no code", identity,
            systemCode + "7f50-7f60 r--p 00000000 08:01 18 /home/kim/.cache/fontconfig/x.cache-8\n",
            LoadedCodeCheck::Verdict::Own, {} },
        { "a folder that only begins like a system folder", identity,
            systemCode + "7f50-7f60 r-xp 00000000 08:01 19 /usrx/lib/libnotes.so\n",
            LoadedCodeCheck::Verdict::Foreign, { "/usrx/lib/libnotes.so" } },
        { "a user namespace someone made", "         0       1001          1\n", systemCode,
            LoadedCodeCheck::Verdict::Foreign, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        tree.write({ { "proc/self/uid_map", c.userMap }, { "proc/self/maps", c.maps } });
        tree.link("proc/self/exe", "/opt/exam/bin/lorvane");
        LoadedCodeCheck check = factsOf(tree).loadedCode();
        EXPECT_EQ(check.verdict, c.verdict) << check.evidence;
        EXPECT_EQ(check.foreignFiles, c.foreign);
        for (const std::string& file : c.foreign)
            EXPECT_NE(check.evidence.find(file), std::string::npos) << check.evidence;
    }

    FakeTree unreadable;
    EXPECT_EQ(factsOf(unreadable).loadedCode().verdict, LoadedCodeCheck::Verdict::Unknown);
}

// This test's own process runs code of the system's and of its build only.
TEST(SystemFactsLinux, ThisProcessRunsOnlyTheSystemsCodeAndItsOwn)
{
    LoadedCodeCheck check = SystemFactsLinux().loadedCode();
    EXPECT_EQ(check.verdict, LoadedCodeCheck::Verdict::Own) << check.evidence;
}

// Linux has none of another system's agents: each is answered "unsupported",
// so that no check takes a process or window of its name for it.
TEST(SystemFactsLinux, HasNoneOfAnotherSystemsAgents)
{
    SystemFactsLinux facts;
    for (SystemAgent agent : { SystemAgent::ForceQuitWindow, SystemAgent::FontDownloadAgent,
             SystemAgent::ScreenCaptureTool, SystemAgent::VoiceAssistant, SystemAgent::Dictation,
             SystemAgent::TouchStrip, SystemAgent::NotificationCentre }) {
        SCOPED_TRACE(std::string(systemAgentName(agent)));
        Error error;
        EXPECT_FALSE(facts.hasSystemAgent(agent, &error));
        EXPECT_EQ(error.code, SystemFacts::kUnsupported);
        EXPECT_TRUE(error.localizedDescription.starts_with("unsupported: ")) << error.localizedDescription;
    }
}

}
}
