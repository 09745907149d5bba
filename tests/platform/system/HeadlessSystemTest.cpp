#include "platform/headless/HeadlessSystem.h"
#include "platform/runtime/ScopedVirtualRuntime.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lorvane {
namespace {

TEST(HeadlessProcesses, SignalsFollowTheKernelsRules)
{
    struct Case {
        const char* name;
        uint32_t currentUser;
        std::optional<uint32_t> owner; // nullopt: no such process
        int scriptedError;
        int errorNumber;
    } kCases[] = {
        { "own process", 501, 501u, 0, 0 },
        { "another user's process", 501, 0u, 0, EPERM },
        { "root signals anyone", 0, 501u, 0, 0 },
        { "no such process", 501, std::nullopt, 0, ESRCH },
        { "scripted failure", 501, 501u, EIO, EIO },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        HeadlessProcesses processes(4242, c.currentUser);
        int32_t pid = 777;
        if (c.owner)
            processes.addProcess({ .pid = pid, .executablePath = "/usr/bin/tool", .effectiveUserID = *c.owner });
        if (c.scriptedError)
            processes.failSignals(pid, c.scriptedError);
        SignalResult result = processes.sendSignal(pid, ProcessSignal::Kill);
        EXPECT_EQ(result.errorNumber, c.errorNumber);
        // A signalled process is gone; one that refused stays.
        EXPECT_EQ(processes.isRunning(pid), c.owner.has_value() && c.errorNumber != 0);
        ASSERT_EQ(processes.sentSignals().size(), 1u);
        EXPECT_EQ(processes.sentSignals()[0].pid, pid);
        EXPECT_EQ(processes.sentSignals()[0].result.errorNumber, c.errorNumber);
    }
}

TEST(HeadlessProcesses, NeverSignalsGroupsOrItself)
{
    HeadlessProcesses processes;
    EXPECT_EQ(processes.sendSignal(0, ProcessSignal::Kill).errorNumber, EINVAL);
    EXPECT_EQ(processes.sendSignal(-1, ProcessSignal::Terminate).errorNumber, EINVAL);
    EXPECT_EQ(processes.sendSignal(processes.currentProcessID(), ProcessSignal::Kill).errorNumber, EPERM);
    EXPECT_TRUE(processes.isRunning(processes.currentProcessID()));
}

TEST(HeadlessProcesses, KeepsATableOfProcesses)
{
    HeadlessProcesses processes;
    int32_t first = processes.addProcess({ .executablePath = "/usr/bin/x11vnc" });
    int32_t fixed
        = processes.addProcess({ .pid = first + 1, .executablePath = "/opt/zoom/zoom", .effectiveUserID = 0u });
    int32_t next = processes.addProcess({ .executablePath = "", .name = "Xvnc" });
    int32_t kernel = processes.addProcess({});
    EXPECT_NE(next, fixed);

    auto all = processes.runningProcesses();
    std::vector<ProcessEntry> expected = {
        { first, "/usr/bin/x11vnc", "x11vnc" },
        { fixed, "/opt/zoom/zoom", "zoom" },
        { next, "", "Xvnc" },
        { kernel, "", "" },
        { HeadlessProcesses::kDefaultProcessID, "/usr/bin/lorvane", "lorvane" },
    };
    EXPECT_EQ(all, expected);
    EXPECT_EQ(processes.effectiveUserID(first), HeadlessProcesses::kDefaultUserID);
    EXPECT_EQ(processes.effectiveUserID(fixed), 0u);
    EXPECT_EQ(processes.executablePath(fixed), "/opt/zoom/zoom");
    int32_t child = processes.addProcess({ .executablePath = "/usr/bin/obs", .parentPid = first });
    EXPECT_EQ(processes.parentProcessID(child), first);
    EXPECT_EQ(processes.parentProcessID(first), 1);
    processes.removeProcess(child);
    processes.removeProcess(fixed);
    EXPECT_EQ(processes.effectiveUserID(fixed), std::nullopt);
    EXPECT_EQ(processes.parentProcessID(fixed), std::nullopt);
    EXPECT_EQ(processes.executablePath(fixed), "");
}

TEST(HeadlessProcesses, RecordsProgramsAndTheExit)
{
    HeadlessProcesses processes;
    Error error;
    auto pid = processes.spawn(
        { "/home/candidate/.local/share/lorvane/ZWReady/A/ZWReadyCheck", { "--self-delete" }, "/tmp" }, &error);
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(processes.isRunning(*pid));
    EXPECT_EQ(processes.effectiveUserID(*pid), processes.currentUserID());
    EXPECT_EQ(processes.parentProcessID(*pid), processes.currentProcessID());
    ASSERT_EQ(processes.spawnedPrograms().size(), 1u);
    EXPECT_EQ(processes.spawnedPrograms()[0].pid, *pid);
    EXPECT_EQ(processes.spawnedPrograms()[0].request.arguments, std::vector<std::string> { "--self-delete" });

    processes.failSpawns(Error::make(Processes::kErrorDomain, ENOENT, "The program could not be started."));
    EXPECT_EQ(processes.spawn({ "/missing", {}, {} }, &error), std::nullopt);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(processes.spawnedPrograms().size(), 1u);

    EXPECT_EQ(processes.exitStatus(), std::nullopt);
    processes.exitProcess(0);
    EXPECT_EQ(processes.exitStatus(), 0);
}

TEST(HeadlessCameras, ObservationsHearOfChangesOnTheirQueue)
{
    ScopedVirtualRuntime runtime;
    HeadlessCameras cameras;
    cameras.setCameras({ { "FaceTime HD Camera", "usb-1", "uvcvideo", "/dev/video0", true, false } });
    auto queue = runtime->createSerialQueue("camera-watch");
    int runs = 0;
    Error error;
    auto observation = cameras.observeConnections(
        queue, [&] { ++runs; }, &error);
    ASSERT_TRUE(observation);
    EXPECT_EQ(cameras.observationCount(), 1u);

    cameras.connectCamera(
        { "OBS Virtual Camera", "platform:v4l2loopback-000", "v4l2 loopback", "/dev/video2", false, true });
    EXPECT_EQ(runs, 0);
    runtime->runUntilIdle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(cameras.cameras().size(), 2u);

    // Changes while a run is queued merge into it.
    cameras.disconnectCamera("platform:v4l2loopback-000");
    cameras.connectCamera({ "unnamed", "", "uvcvideo", "/dev/video4", false, false });
    cameras.disconnectCamera("unnamed");
    runtime->runUntilIdle();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(cameras.cameras().size(), 1u);

    // A change queued before the observation ends is dropped.
    cameras.connectCamera({ "USB Camera", "usb-2", "uvcvideo", "/dev/video6", false, false });
    observation.reset();
    EXPECT_EQ(cameras.observationCount(), 0u);
    runtime->runUntilIdle();
    EXPECT_EQ(runs, 2);
}

TEST(HeadlessCameras, ObservationsCanBeMadeToFail)
{
    ScopedVirtualRuntime runtime;
    HeadlessCameras cameras;
    cameras.failObservations(Error::make("lorvane.file", ENOENT, "Camera connections cannot be observed."));
    Error error;
    EXPECT_FALSE(cameras.observeConnections(
        runtime->createSerialQueue("q"), [] {}, &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST(HeadlessBluetooth, SwitchingAsScripted)
{
    using Switching = HeadlessBluetooth::Switching;
    struct Case {
        const char* name;
        BluetoothPower start;
        Switching switching;
        bool accepted;
        BluetoothPower after;
    } kCases[] = {
        { "follows", BluetoothPower::On, Switching::Follows, true, BluetoothPower::Off },
        { "ignored", BluetoothPower::On, Switching::Ignored, true, BluetoothPower::On },
        { "refused", BluetoothPower::On, Switching::Refused, false, BluetoothPower::On },
        { "no adapter", BluetoothPower::Unavailable, Switching::Follows, false, BluetoothPower::Unavailable },
        { "state unknown", BluetoothPower::Unknown, Switching::Follows, true, BluetoothPower::Off },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        HeadlessBluetooth bluetooth;
        bluetooth.setPower(c.start);
        bluetooth.setSwitching(c.switching);
        Error error;
        EXPECT_EQ(bluetooth.requestPower(false, &error), c.accepted);
        if (!c.accepted)
            EXPECT_EQ(error.domain, Bluetooth::kErrorDomain);
        EXPECT_EQ(bluetooth.power(), c.after);
        EXPECT_EQ(bluetooth.powerRequests(), std::vector<bool> { false });
    }
}

TEST(HeadlessProcessTraffic, CountersAccumulateUntilTheProcessEnds)
{
    HeadlessProcessTraffic traffic;
    traffic.addTraffic(300, "curl", 1000, 200);
    traffic.addTraffic(300, "curl", 500, 0);
    traffic.addTraffic(200, "dropbox", 0, 40001);
    Error error;
    auto sample = traffic.sample(&error);
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(
        *sample, (std::vector<ProcessTrafficCounters> { { 200, "dropbox", 0, 40001 }, { 300, "curl", 1500, 200 } }));

    traffic.removeProcess(200);
    traffic.failSamples(Error::make(ProcessTraffic::kErrorDomain, EIO, "The network counters cannot be read."));
    EXPECT_EQ(traffic.sample(&error), std::nullopt);
    EXPECT_EQ(error.code, EIO);
    traffic.failSamples(std::nullopt);
    EXPECT_EQ(traffic.sample(&error)->size(), 1u);
    EXPECT_EQ(traffic.sampleCount(), 3u);
}

TEST(HeadlessCodeSigning, NothingPassesUntilTheTestSaysSo)
{
    HeadlessCodeSigning signing;
    EXPECT_FALSE(signing.isPlatformBinary(1));
    EXPECT_FALSE(signing.isSignedSystemSoftware("/usr/bin/true"));
    Error error;
    EXPECT_EQ(signing.verifyTeamSignature("/tmp/ZWReadyCheck", "TEAM123456", &error), std::nullopt);
    EXPECT_EQ(error.code, CodeSigning::NotSigned);

    signing.addPlatformBinary(1);
    signing.addSignedSystemSoftware("/usr/bin/true");
    signing.addSignedFile("/tmp/ZWReadyCheck", "TEAM123456", "com.example.ZWReadyCheck");
    EXPECT_TRUE(signing.isPlatformBinary(1));
    EXPECT_TRUE(signing.isSignedSystemSoftware("/usr/bin/true"));
    EXPECT_EQ(signing.verifyTeamSignature("/tmp/ZWReadyCheck", "TEAM123456", &error), "com.example.ZWReadyCheck");
    EXPECT_EQ(signing.verifyTeamSignature("/tmp/ZWReadyCheck", "OTHERTEAM0", &error), std::nullopt);
    EXPECT_EQ(error.code, CodeSigning::Invalid);
}

TEST(HeadlessMediaAccess, AnswersRequestsLater)
{
    ScopedVirtualRuntime runtime;
    HeadlessMediaAccess media;
    media.setAuthorization(MediaKind::Audio, MediaAuthorization::NotDetermined);
    media.setAuthorization(MediaKind::Video, MediaAuthorization::Denied);
    media.setRequestAnswer(MediaKind::Video, false);
    std::vector<std::pair<MediaKind, bool>> answers;
    media.requestAccess(MediaKind::Audio, [&](bool granted) { answers.emplace_back(MediaKind::Audio, granted); });
    media.requestAccess(MediaKind::Video, [&](bool granted) { answers.emplace_back(MediaKind::Video, granted); });
    EXPECT_TRUE(answers.empty());
    runtime->runUntilIdle();
    EXPECT_EQ(
        answers, (std::vector<std::pair<MediaKind, bool>> { { MediaKind::Audio, true }, { MediaKind::Video, false } }));
    EXPECT_EQ(media.authorization(MediaKind::Audio), MediaAuthorization::Authorized);
    EXPECT_EQ(media.authorization(MediaKind::Video), MediaAuthorization::Denied);
    EXPECT_EQ(media.requests(), (std::vector<MediaKind> { MediaKind::Audio, MediaKind::Video }));
}

class RecordingDelegate : public AssessmentSessionDelegate {
public:
    void assessmentSessionDidBegin() override { events.push_back("began"); }
    void assessmentSessionFailedToBegin(const Error& error) override
    {
        events.push_back("failed: " + error.localizedDescription);
    }
    void assessmentSessionDidEnd() override { events.push_back("ended"); }
    void assessmentSessionWasInterrupted(const Error& error) override
    {
        events.push_back("interrupted: " + error.localizedDescription);
    }

    std::vector<std::string> events;
};

TEST(HeadlessAssessmentMode, SessionsBeginEndAndAreInterrupted)
{
    ScopedVirtualRuntime runtime;
    HeadlessAssessmentMode mode;
    RecordingDelegate delegate;
    auto session = mode.createSession(delegate);
    session->begin();
    session->begin(); // already beginning: nothing more
    EXPECT_FALSE(session->isActive());
    runtime->runUntilIdle();
    EXPECT_TRUE(session->isActive());
    EXPECT_EQ(mode.activeSessionCount(), 1u);

    mode.interruptActiveSessions(Error::make("test", 1, "The system interrupted the session."));
    runtime->runUntilIdle();
    session->end();
    session->end();
    runtime->runUntilIdle();
    EXPECT_FALSE(session->isActive());
    EXPECT_EQ(mode.activeSessionCount(), 0u);
    session->end(); // not active: nothing
    runtime->runUntilIdle();
    EXPECT_EQ(delegate.events,
        (std::vector<std::string> { "began", "interrupted: The system interrupted the session.", "ended" }));
}

TEST(HeadlessAssessmentMode, SessionsFailToBeginAsScripted)
{
    ScopedVirtualRuntime runtime;
    HeadlessAssessmentMode mode;
    RecordingDelegate delegate;
    mode.failBegins(Error::make("test", 2, "Assessment mode is not permitted."));
    mode.createSession(delegate)->begin(); // the session goes at once: its event is dropped
    auto failing = mode.createSession(delegate);
    failing->begin();
    mode.failBegins(std::nullopt);
    mode.setSupported(false);
    EXPECT_FALSE(mode.isSupported());
    auto unsupported = mode.createSession(delegate);
    unsupported->begin();
    runtime->runUntilIdle();
    EXPECT_EQ(delegate.events,
        (std::vector<std::string> {
            "failed: Assessment mode is not permitted.", "failed: This system has no assessment mode." }));
    EXPECT_FALSE(failing->isActive());
    EXPECT_FALSE(unsupported->isActive());
}

TEST(HeadlessSystem, DefaultsDescribeANativePortableMachine)
{
    HeadlessSystem system;
    EXPECT_EQ(system.facts().virtualMachine().verdict, VirtualMachineCheck::Verdict::Native);
    EXPECT_TRUE(system.facts().hardware().hasBuiltinDisplay);
    EXPECT_EQ(system.facts().currentUser().userID, system.processes().currentUserID());
    EXPECT_FALSE(system.powerSources().hasInternalBattery());
    system.powerSources().setSources({ { .name = "BAT0", .kind = PowerSource::Kind::InternalBattery, .present = true } });
    EXPECT_TRUE(system.powerSources().hasInternalBattery());
    ASSERT_EQ(system.networkInterfaces().interfaces().size(), 1u);
    EXPECT_TRUE(system.networkInterfaces().interfaces()[0].loopback);
    EXPECT_EQ(system.bluetooth().power(), BluetoothPower::On);
    EXPECT_EQ(system.bluetooth().connectedInputDeviceNames(), std::vector<std::string>());
    EXPECT_TRUE(system.cameras().cameras().empty());
}

}
}
