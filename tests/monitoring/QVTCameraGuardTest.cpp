#include "monitoring/QVTCameraGuard.h"
#include "MonitoringTestSupport.h"
#include "platform/core/Error.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

CameraDevice builtIn()
{
    return { .name = "Integrated Camera", .uniqueID = "usb-0000:00:14.0-8", .driver = "uvcvideo", .builtIn = true };
}
CameraDevice usbCamera(std::string name = "Logitech BRIO", std::string id = "usb-0000:00:14.0-2")
{
    return { .name = std::move(name), .uniqueID = std::move(id), .driver = "uvcvideo" };
}
CameraDevice loopback(std::string name = "Dummy video device (0x0000)", std::string id = "platform:v4l2loopback-000")
{
    return { .name = std::move(name), .uniqueID = std::move(id), .driver = "v4l2 loopback", .virtualDevice = true };
}

class QVTCameraGuardTest : public testing_support::MonitoringTest {
protected:
    void SetUp() override
    {
        MonitoringTest::SetUp();
        QVTCameraGuard::resetForTesting();
    }
    void TearDown() override
    {
        QVTCameraGuard::resetForTesting();
        runtime().runUntilIdle();
        MonitoringTest::TearDown();
    }

    HeadlessCameras& cameras() { return machine().cameras(); }

    // Starts the watch with a handler that records each call, with the time.
    void startWatching()
    {
        QVTCameraGuard::startWatchingWithHandler([this](int64_t verdict, const Names& names) {
            EXPECT_TRUE(runtime().isMainThread());
            std::string text = std::to_string(verdict) + ":";
            for (const auto& name : names)
                text += " " + name;
            calls.push_back(text);
        });
    }

    Names calls;
};

TEST_F(QVTCameraGuardTest, Verdicts)
{
    struct Case {
        const char* name;
        std::vector<CameraDevice> cameras;
        Value::Dictionary settings;
        int64_t verdict;
        Names names;
    } const kCases[] = {
        { "no camera", {}, {}, 0, {} },
        { "the built-in camera alone", { builtIn() }, {}, 0, {} },
        { "one external camera alone", { usbCamera() }, {}, 0, {} },
        { "built-in plus an external camera", { builtIn(), usbCamera() }, {}, 1, { "Logitech BRIO" } },
        { "the external camera allowed, in another case", { builtIn(), usbCamera() },
            { { "allowedCameraNames", Value::Array { "", "logitech brio" } } }, 0, {} },
        { "an allow-list holding more than texts counts as empty", { builtIn(), usbCamera() },
            { { "allowedCameraNames", Value::Array { "logitech brio", 3 } } }, 1, { "Logitech BRIO" } },
        { "two external cameras", { usbCamera(), usbCamera("HD Webcam C270", "usb-0000:00:14.0-3") }, {}, 1,
            { "Logitech BRIO", "HD Webcam C270" } },
        { "counting off", { builtIn(), usbCamera() }, { { "blockMoreThanOneCamera", false } }, 0, {} },
        { "a camera named OBS, alone", { usbCamera("oBs Virtual Camera", "") }, {}, 2, { "oBs Virtual Camera" } },
        { "a name with virtual in it", { usbCamera("My VIRTUAL cam") }, {}, 2, { "My VIRTUAL cam" } },
        { "a loopback device", { builtIn(), loopback() }, {}, 2, { "Dummy video device (0x0000)" } },
        { "virtual test before counting", { builtIn(), usbCamera(), loopback() }, {}, 2,
            { "Dummy video device (0x0000)" } },
        { "OBS with its test off and a built-in camera counts", { builtIn(), usbCamera("OBS Virtual Camera") },
            { { "blockObsCamera", false } }, 1, { "OBS Virtual Camera" } },
        { "an allowed virtual camera", { loopback("Studio Feed") },
            { { "allowedCameraNames", Value::Array { "STUDIO FEED" } } }, 0, {} },
        { "a loopback device with a plain name, alone", { loopback("Panel cam") }, {}, 2, { "Panel cam" } },
        { "both tests off", { builtIn(), usbCamera(), loopback() },
            { { "blockObsCamera", false }, { "blockMoreThanOneCamera", false } }, 0, {} },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        store().storeQVTDictionary(c.settings);
        cameras().setCameras(c.cameras);
        Names names { "left over" };
        EXPECT_EQ(QVTCameraGuard::evaluateOffendingNames(&names), c.verdict);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(QVTCameraGuard::evaluateOffendingNames(nullptr), c.verdict);
    }
}

TEST_F(QVTCameraGuardTest, BuiltInVirtualDeviceIsNotVirtual)
{
    CameraDevice panel = loopback("Panel cam");
    panel.builtIn = true;
    cameras().setCameras({ panel });
    EXPECT_EQ(QVTCameraGuard::evaluateOffendingNames(nullptr), QVTCameraGuard::kVerdictAcceptable);
}

TEST_F(QVTCameraGuardTest, DetectionListsEachCameraOnceByKey)
{
    cameras().setCameras({
        builtIn(),
        usbCamera("Same device, second node", "usb-0000:00:14.0-8"),
        usbCamera("", ""),
        usbCamera("", ""),
        usbCamera("No id", ""),
    });
    auto detected = QVTCameraGuard::detectedCameras();
    ASSERT_EQ(detected.size(), 3u);
    EXPECT_EQ(detected[0], (QVTCameraDevice { "Integrated Camera", "usb-0000:00:14.0-8", true, false, "V4L2" }));
    EXPECT_EQ(detected[1].name, "unnamed camera");
    EXPECT_EQ(detected[1].key(), "unnamed camera");
    EXPECT_EQ(detected[2].key(), "No id");
    EXPECT_EQ(QVTCameraGuard::cameraNames(), (Names { "Integrated Camera", "unnamed camera", "No id" }));
    EXPECT_TRUE(QVTCameraGuard::hasBuiltInCamera());
    cameras().setCameras({ usbCamera() });
    EXPECT_FALSE(QVTCameraGuard::hasBuiltInCamera());
    EXPECT_EQ(countLogged("Camera seen: 'Integrated Camera'"), 1u);
}

TEST_F(QVTCameraGuardTest, SummaryIsLoggedOnlyWhenItChanges)
{
    cameras().setCameras({ builtIn() });
    for (int i = 0; i < 3; ++i)
        (void)QVTCameraGuard::evaluateOffendingNames(nullptr);
    EXPECT_EQ(countLogged("Camera check: 1 camera(s) attached: Integrated Camera (built-in, V4L2)"), 1u);
    cameras().setCameras({ builtIn(), usbCamera() });
    (void)QVTCameraGuard::evaluateOffendingNames(nullptr);
    EXPECT_EQ(
        countLogged("Camera check: 2 camera(s) attached: Integrated Camera (built-in, V4L2), Logitech BRIO (V4L2)"),
        1u);
    EXPECT_EQ(countLogged("excluding built-in camera: Integrated Camera"), 1u);
    EXPECT_EQ(countLogged("Connected multiple cameras: Logitech BRIO"), 1u);

    store().storeQVTDictionary(Value::Dictionary { { "blockObsCamera", false }, { "blockMoreThanOneCamera", false } });
    (void)QVTCameraGuard::evaluateOffendingNames(nullptr);
    (void)QVTCameraGuard::evaluateOffendingNames(nullptr);
    EXPECT_EQ(countLogged("No camera related configurations enabled"), 1u);
}

TEST_F(QVTCameraGuardTest, CandidateMessages)
{
    EXPECT_EQ(QVTCameraGuard::candidateMessageForVerdict(1, { "Logitech BRIO", "HD Webcam C270" }),
        "More than one camera was found:\n\nLogitech BRIO\nHD Webcam C270\n\nFor this test only a single hardware "
        "camera is allowed. Quit QVT, disconnect the additional cameras, and start the test again.");
    EXPECT_EQ(QVTCameraGuard::candidateMessageForVerdict(2, { "OBS Virtual Camera" }),
        "A virtual camera was found:\n\nOBS Virtual Camera\n\nFor this test only a single hardware camera is "
        "allowed. Quit QVT, remove the virtual camera software, and start the test again.");
    EXPECT_EQ(QVTCameraGuard::candidateMessageForVerdict(2, {}),
        "A virtual camera was found:\n\n\n\nFor this test only a single hardware camera is allowed. Quit QVT, "
        "remove "
        "the virtual camera software, and start the test again.");
    EXPECT_EQ(QVTCameraGuard::candidateMessageForVerdict(0, { "x" }), std::nullopt);
    EXPECT_EQ(QVTCameraGuard::candidateMessageForVerdict(3, { "x" }), std::nullopt);
}

TEST_F(QVTCameraGuardTest, WatchTellsOncePerOffendingEpisode)
{
    cameras().setCameras({ builtIn() });
    startWatching();
    EXPECT_EQ(QVTSessionState::watcherKindForTesting("CameraWatchDog"),
        (QVTSessionState::WatcherKindForTesting { true, 5 }));
    EXPECT_EQ(countLogged("Watching cameras every 5 s; 1 camera(s) present at exam start"), 1u);
    runtime().advanceBy(1ms); // the first check, at once
    EXPECT_TRUE(calls.empty());

    // A virtual camera arrives between two ticks: the connection is checked at once.
    runtime().advanceBy(2s);
    cameras().connectCamera(loopback("OBS Virtual Camera"));
    runtime().runUntilIdle();
    EXPECT_EQ(calls, Names { "2: OBS Virtual Camera" });
    EXPECT_EQ(QVTCameraGuard::cameraChangeCount(), 1u);
    EXPECT_EQ(countLogged("Cameras changed during the exam: 1 connected, 0 disconnected"), 1u);
    EXPECT_EQ(countLogged("Camera check failed during the exam: OBS Virtual Camera"), 1u);

    // Still there: the ticks stay silent.
    runtime().advanceBy(20s);
    EXPECT_EQ(calls.size(), 1u);

    // Gone, then back: a new episode.
    cameras().disconnectCamera("platform:v4l2loopback-000");
    runtime().runUntilIdle();
    cameras().connectCamera(loopback("OBS Virtual Camera"));
    runtime().runUntilIdle();
    EXPECT_EQ(calls, (Names { "2: OBS Virtual Camera", "2: OBS Virtual Camera" }));
    EXPECT_EQ(QVTCameraGuard::cameraChangeCount(), 3u);

    // A second camera of another kind within the same episode changes nothing.
    cameras().connectCamera(usbCamera());
    runtime().advanceBy(5s);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(QVTCameraGuard::cameraChangeCount(), 4u);

    // Each tick reported its run: the last one, at 25 s, finished 2 s ago.
    auto status = watcherStatus("CameraWatchDog");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, "Ok");
    EXPECT_NEAR(status->secondsSinceLastTick, 2.001, 1e-6);
    EXPECT_EQ(status->secondsInCurrentTick, 0);
}

TEST_F(QVTCameraGuardTest, StoppedWatchStallsAfterThreeIntervals)
{
    cameras().setCameras({ builtIn() });
    startWatching();
    runtime().advanceBy(1ms);
    QVTCameraGuard::stopWatching();
    runtime().advanceBy(15s - 1ms);
    EXPECT_EQ(watcherStatus("CameraWatchDog")->status, "Ok"); // exactly three intervals
    EXPECT_TRUE(QVTSessionState::overallHealthy());
    runtime().advanceBy(1ms);
    auto status = watcherStatus("CameraWatchDog");
    EXPECT_EQ(status->status, "Stalled");
    EXPECT_FALSE(status->isHealthy);
    EXPECT_FALSE(QVTSessionState::overallHealthy());
}

TEST_F(QVTCameraGuardTest, EpisodeEndsOnlyWithACleanCheck)
{
    cameras().setCameras({ builtIn(), usbCamera() });
    startWatching();
    runtime().advanceBy(1ms);
    EXPECT_EQ(calls, Names { "1: Logitech BRIO" });
    // The offence changes kind without a clean check in between: no new call.
    cameras().connectCamera(loopback());
    runtime().advanceBy(5s);
    EXPECT_EQ(calls.size(), 1u);
    cameras().disconnectCamera("platform:v4l2loopback-000");
    cameras().disconnectCamera("usb-0000:00:14.0-2");
    runtime().advanceBy(5s);
    cameras().connectCamera(usbCamera());
    runtime().advanceBy(5s);
    EXPECT_EQ(calls, (Names { "1: Logitech BRIO", "1: Logitech BRIO" }));
}

TEST_F(QVTCameraGuardTest, StoppingDropsACallNotYetDeliveredAndKeepsTheCount)
{
    cameras().setCameras({ builtIn() });
    startWatching();
    runtime().advanceBy(1ms);
    EXPECT_EQ(cameras().observationCount(), 1u);

    cameras().connectCamera(loopback());
    runtime().runUntilIdle();
    EXPECT_EQ(calls.size(), 1u);

    cameras().disconnectCamera("platform:v4l2loopback-000");
    runtime().runUntilIdle();
    cameras().connectCamera(loopback());
    // The check runs on the camera queue; the handler call is queued on the
    // main queue behind this task, which stops the watch first.
    runtime().mainQueue().async([] { QVTCameraGuard::stopWatching(); });
    runtime().runUntilIdle();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(QVTCameraGuard::cameraChangeCount(), 3u);
    EXPECT_EQ(cameras().observationCount(), 0u);

    // Nothing runs any more; a new watch starts counting afresh.
    runtime().advanceBy(1min);
    EXPECT_EQ(calls.size(), 1u);
    startWatching();
    EXPECT_EQ(QVTCameraGuard::cameraChangeCount(), 0u);
}

TEST_F(QVTCameraGuardTest, SecondStartKeepsTheFirstWatch)
{
    cameras().setCameras({ builtIn(), usbCamera() });
    startWatching();
    bool secondCalled = false;
    QVTCameraGuard::startWatchingWithHandler([&](int64_t, const Names&) { secondCalled = true; });
    runtime().advanceBy(1ms);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(QVTSessionState::watcherKindForTesting("CameraWatchDog"),
        (QVTSessionState::WatcherKindForTesting { true, 5 }));
}

TEST_F(QVTCameraGuardTest, WatchWithoutConnectionEventsStillChecksOnTheClock)
{
    cameras().failObservations(Error::make("test", 1, "no device events"));
    cameras().setCameras({ builtIn() });
    startWatching();
    runtime().advanceBy(1ms);
    EXPECT_EQ(countLogged("Cannot observe camera connections (no device events)"), 1u);
    cameras().connectCamera(usbCamera("OBS"));
    runtime().runUntilIdle();
    EXPECT_TRUE(calls.empty());
    runtime().advanceBy(5s);
    EXPECT_EQ(calls, Names { "2: OBS" });
}

}
}
