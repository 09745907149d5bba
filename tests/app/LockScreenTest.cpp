// The lock screen on the headless machine and the virtual runtime: reasons,
// the quit password, overrides, the automatic unlock when the built-in
// display returns, the info panel and the interrupted exams.

#include "AppTestSupport.h"

#include "app/QVTLockedViewController.h"
#include "app/QVTOSXLockedViewController.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTSettingsKeys.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lorvane::testing_support {
namespace {

using namespace std::chrono_literals;

const std::string kQuitPassword = "Aufsicht 2024";
const std::string kStartURL = "https://exam.example.org/start";

class LockScreenTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        previousRuntime_ = Runtime::install(&runtime_);
        born();
        store().setSecureString(kStartURL, prefixKey("startURL"));
    }
    void TearDown() override
    {
        ControllerTest::TearDown();
        Runtime::install(previousRuntime_);
    }

    void setQuitPassword(const std::string& password)
    {
        store().setSecureString(QVTKeychainManager::generateSHAHashString(password), prefixKey("hashedQuitPassword"));
    }
    void post(const std::string& name)
    {
        if (name == QVTController::kWorkspaceSessionDidResignActiveNotification)
            controller().lockQVT(QVTController::Notification { name, Value(), nullptr });
        else
            center_.post(name, {}, &controller());
        runtime_.runUntilIdle();
    }
    QVTOSXLockedViewController& lockView() { return controller().qvtLockedViewController(); }
    bool locked() const { return controller_->lockdownWindows().has_value(); }
    void enterPassword(const std::string& text)
    {
        lockView().lockedAlertPasswordField().setStringValue(text);
        lockView().passwordEntered();
        runtime_.runUntilIdle();
    }
    std::string log() { return lockView().resignActiveLogString().string(); }
    size_t occurrences(const std::string& text, const std::string& part)
    {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    ScopedHeadlessSystem system_;
    Runtime* previousRuntime_ = nullptr;
};

TEST_F(LockScreenTest, OnlyTheQuitPasswordOpensTheLock)
{
    struct Case {
        const char* name;
        std::optional<std::string> quitPassword;
        std::string typed;
        bool opens;
    } const kCases[] = {
        { "wrong password", kQuitPassword, "aufsicht 2024", false },
        { "empty entry", kQuitPassword, "", false },
        { "right password", kQuitPassword, kQuitPassword, true },
        { "no quit password: anything", std::nullopt, "", true },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.quitPassword)
            setQuitPassword(*c.quitPassword);
        else
            store().setSecureString(std::string(), prefixKey("hashedQuitPassword"));
        post("detectedSIGSTOP");
        ASSERT_TRUE(locked());
        enterPassword(c.typed);
        EXPECT_EQ(locked(), !c.opens);
        EXPECT_EQ(lockView().passwordWrongLabel().isHidden(), c.opens);
        EXPECT_TRUE(lockView().lockedAlertPasswordField().stringValue().empty()) << "the field is cleared";
        if (!c.opens) {
            EXPECT_NE(log().find("Wrong password entered!"), std::string::npos);
            enterPassword(c.quitPassword.value_or(""));
            enterPassword(kQuitPassword);
        }
        EXPECT_FALSE(locked());
    }
}

TEST_F(LockScreenTest, StoredDigestIsComparedIgnoringLetterCase)
{
    std::string digest = QVTKeychainManager::generateSHAHashString(kQuitPassword);
    for (char& c : digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    store().setSecureString(digest, prefixKey("hashedQuitPassword"));
    post("detectedScreenSharing");
    ASSERT_TRUE(locked());
    enterPassword(kQuitPassword);
    EXPECT_FALSE(locked());
}

TEST_F(LockScreenTest, LockCoversEveryScreenOnceAndShowsTheReasonsCheckBoxes)
{
    machine_.displays().connectDisplay({ { 1920, 1080 }, false, 0, "External" });
    post("detectedScreenSharing");
    post("detectedSiri");
    ASSERT_TRUE(locked());
    EXPECT_EQ(controller().lockdownWindows()->size(), 2u) << "one red window per screen, not two sets";
    Window& first = *controller().lockdownWindows()->front();
    EXPECT_EQ(first.level(), kScreenSaverWindowLevel);
    EXPECT_EQ(first.backgroundColor(), Color::redColor());
    EXPECT_NE(first.contentView().findView(QVTOSXLockedViewController::kLockView), nullptr);
    EXPECT_FALSE(lockView().overrideCheckForScreenSharing().isHidden());
    EXPECT_FALSE(lockView().overrideCheckForSiri().isHidden());
    EXPECT_TRUE(lockView().overrideCheckForDictation().isHidden());
    EXPECT_EQ(lockView().alertTitle().stringValue(), "Siri Locked QVT!");
}

TEST_F(LockScreenTest, EachOverrideClearsOnlyItsOwnReason)
{
    setQuitPassword(kQuitPassword);
    post("detectedScreenSharing");
    post("detectedSiri");
    lockView().overrideCheckForScreenSharing().setTicked(true);
    enterPassword(kQuitPassword);
    ASSERT_FALSE(locked());
    EXPECT_TRUE(controller().lockOverrides().screenSharing);
    EXPECT_FALSE(controller().lockOverrides().siri);
    ASSERT_NE(controller().informationHUD(), nullptr);
    Label* hud = controller().informationHUD()->contentView().find<Label>("informationHUDLabel");
    ASSERT_NE(hud, nullptr);
    EXPECT_NE(hud->stringValue().find("Detecting screen sharing was disabled!"), std::string::npos);

    EXPECT_TRUE(lockView().overrideCheckForScreenSharing().isHidden());
    post("detectedSiri");
    EXPECT_TRUE(locked()) << "Siri still is a reason";
    EXPECT_FALSE(lockView().overrideCheckForSiri().isHidden());
    EXPECT_TRUE(lockView().overrideCheckForScreenSharing().isHidden());
}

// Every reason's title and message, the check boxes it shows and the other
// controls of the lock screen show whole: each text fits its label as the
// window system lays it out, the views stay inside the lock view and the lock
// view inside its red window; no text sends the candidate to facilities of
// another system.
TEST_F(LockScreenTest, EveryTextOfTheLockScreenShowsWhole)
{
    setQuitPassword(kQuitPassword);
    struct Case {
        const char* name;
        std::function<void()> lock;
    };
    const Case kCases[] = {
        { "user switch", [&] { post(std::string(QVTController::kWorkspaceSessionDidResignActiveNotification)); } },
        { "re-opened exam", [&] { post("detectedReOpeningExam"); } },
        { "screen sharing", [&] { post("detectedScreenSharing"); } },
        { "Siri", [&] { post("detectedSiri"); } },
        { "dictation", [&] { post("detectedDictation"); } },
        { "prohibited process", [&] { post("detectedProhibitedProcess"); } },
        { "stopped", [&] { post("detectedSIGSTOP"); } },
        { "camera", [&] { controller().lockQVTForCameraVerdict(2, { "OBS Virtual Camera", "Integrated Webcam" }); } },
        { "built-in display",
            [&] {
                // During the exam: at the start a missing display is an alert, no lock.
                controller().setStartingUp(false);
                machine_.displays().disconnectDisplay(machine_.displays().screens().front().displayId);
                (void)machine_.displays().connectDisplay({ { 1920, 1080 }, false, 0, "External" });
                store().setSecureBool(true, prefixKey("allowedDisplayBuiltinEnforce"));
                controller().conditionallyTerminateDisplayMirroring();
                runtime_.runUntilIdle();
            } },
    };
    const WindowSystem& windows = machine_.windowSystem();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.lock();
        ASSERT_TRUE(locked());
        Window& red = *controller().lockdownWindows()->front();
        const View& lock = lockView().lockView();
        const Rect inWindow = lock.frame();
        EXPECT_GE(inWindow.origin.y, 0);
        EXPECT_LE(inWindow.maxY(), red.contentView().bounds().maxY());
        std::vector<const View*> shown;
        for (const auto& view : lock.subviews()) {
            if (!view->isHidden())
                shown.push_back(view.get());
        }
        for (const View* view : shown) {
            SCOPED_TRACE(view->identifier());
            const Rect frame = view->frame();
            EXPECT_GE(frame.origin.y, 0);
            EXPECT_LE(frame.maxY(), lock.bounds().maxY());
            EXPECT_LE(frame.maxX(), lock.bounds().maxX());
            if (const auto* label = dynamic_cast<const Label*>(view)) {
                const Size text = windows.textSize(label->attributedStringValue(), frame.size.width);
                EXPECT_LE(text.height, frame.size.height) << label->stringValue();
                for (const char* foreign : { "Mac", "System Preferences", "iCloud" })
                    EXPECT_EQ(label->stringValue().find(foreign), std::string::npos) << label->stringValue();
            } else {
                const Size fitting = windows.fittingSize(*view);
                EXPECT_LE(fitting.width, frame.size.width);
                EXPECT_LE(fitting.height, frame.size.height);
            }
            // No two shown controls share a place.
            for (const View* other : shown) {
                if (other != view)
                    EXPECT_TRUE(frame.intersection(other->frame()).isEmpty()) << other->identifier();
            }
        }
        enterPassword(kQuitPassword);
        // The display returns for the next reasons.
        if (locked()) {
            (void)machine_.displays().connectDisplay({ { 1440, 900 }, true, 1552, "Color LCD" });
            controller().conditionallyTerminateDisplayMirroring();
            runtime_.runUntilIdle();
        }
        ASSERT_FALSE(locked());
    }
}

// The info panel after an unlock: dark and translucent, the duration in
// white and the switched-off checks in red, all of its text inside its label,
// at the raised modal-panel level during an exam; it stays until the
// supervisor closes it, and opens again at the next unlock.
TEST_F(LockScreenTest, TheInfoPanelShowsItsTextAndStaysUntilClosed)
{
    store().setSecureBool(true, "org_tarnwick_elevateWindowLevels");
    setQuitPassword(kQuitPassword);
    post("detectedScreenSharing");
    lockView().overrideCheckForScreenSharing().setTicked(true);
    enterPassword(kQuitPassword);
    ASSERT_FALSE(locked());
    Window* panel = controller().informationHUD();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->level(), 30);
    EXPECT_EQ(machine_.windowSystem().orderedWindows().front(), panel);
    EXPECT_LT(panel->alphaValue(), 1);
    const std::optional<Color> background = panel->contentView().backgroundColor();
    ASSERT_TRUE(background);
    EXPECT_LT(background->red + background->green + background->blue, 1) << "dark";

    const auto* label = panel->contentView().find<Label>(QVTController::kInformationHUDLabel);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->stringValue().rfind("QVT was locked (exam interrupted) for 0:00 (minutes:seconds)", 0), 0u);
    EXPECT_NE(label->stringValue().find("\n\nDetecting screen sharing was disabled!"), std::string::npos);
    ASSERT_FALSE(label->attributedStringValue().runs().empty());
    EXPECT_EQ(label->attributedStringValue().runs().front().color, Color::redColor());
    const Size text = machine_.windowSystem().textSize(label->attributedStringValue(), label->frame().size.width);
    EXPECT_LE(text.height, label->frame().size.height);
    const Rect bounds = panel->contentView().bounds();
    EXPECT_GE(label->frame().origin.y, 0);
    EXPECT_LE(label->frame().maxY(), bounds.maxY());
    EXPECT_LE(label->frame().maxX(), bounds.maxX());

    runtime_.advanceBy(1h);
    EXPECT_TRUE(panel->isVisible()) << "nothing closes it but the supervisor";
    ASSERT_TRUE(user_.click(*panel, QVTController::kInformationHUDCloseButton)) << user_.lastRefusal();
    EXPECT_FALSE(panel->isVisible());

    // The next unlock shows it again, with the checks still switched off.
    post("detectedSiri");
    enterPassword(kQuitPassword);
    ASSERT_EQ(controller().informationHUD(), panel);
    EXPECT_TRUE(panel->isVisible());
    label = panel->contentView().find<Label>(QVTController::kInformationHUDLabel);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->attributedStringValue().runs().front().color, Color::redColor()) << "screen sharing stays off";
}

TEST_F(LockScreenTest, UntickedBoxesLeaveWithTheLock)
{
    setQuitPassword(kQuitPassword);
    post("detectedScreenSharing");
    enterPassword(kQuitPassword);
    ASSERT_FALSE(locked());
    // The next lock has another reason: no box of the last one shows.
    lockView().quitInsteadUnlockingButton().setTicked(false);
    controller().lockQVTForCameraVerdict(2, { "OBS Virtual Camera" });
    ASSERT_TRUE(locked());
    EXPECT_TRUE(lockView().overrideCheckForScreenSharing().isHidden());
    EXPECT_FALSE(lockView().overrideCheckForScreenSharing().isTicked());
    EXPECT_EQ(lockView().alertTitle().stringValue(), "Camera Locked QVT!");
}

TEST_F(LockScreenTest, ReturningDisplayLiftsOnlyItsOwnLock)
{
    controller().setStartingUp(false);
    store().setSecureBool(true, prefixKey("allowedDisplayBuiltinEnforce"));
    machine_.displays().connectDisplay({ { 1920, 1080 }, false, 0, "External" });
    struct Case {
        const char* name;
        std::optional<std::string> otherReason;
        bool liftedByItself;
    } const kCases[] = {
        { "missing display alone", std::nullopt, true },
        { "with a stopped program", "detectedSIGSTOP", false },
        { "with a re-opened exam", "detectedReOpeningExam", false },
        { "with a user switch", std::string(QVTController::kWorkspaceSessionDidResignActiveNotification), false },
    };
    DisplayId panel = machine_.displays().screens().front().displayId;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.otherReason)
            post(*c.otherReason);
        machine_.displays().disconnectDisplay(panel);
        controller().conditionallyTerminateDisplayMirroring();
        runtime_.runUntilIdle();
        ASSERT_TRUE(locked());
        EXPECT_FALSE(lockView().overrideEnforcingBuiltinScreen().isHidden());
        // The display is back.
        panel = machine_.displays().connectDisplay({ { 1440, 900 }, true, 1552, "Color LCD" });
        controller().conditionallyTerminateDisplayMirroring();
        runtime_.runUntilIdle();
        EXPECT_EQ(locked(), !c.liftedByItself);
        EXPECT_TRUE(lockView().overrideEnforcingBuiltinScreen().isHidden());
        if (locked())
            enterPassword("");
        ASSERT_FALSE(locked());
    }
}

TEST_F(LockScreenTest, RepeatedReportAddsOneReminderPerTwelve)
{
    for (int i = 0; i < 13; ++i)
        post("detectedScreenSharing");
    EXPECT_EQ(occurrences(log(), "Screen sharing was activated"), 1u);
    EXPECT_EQ(occurrences(log(), "Screen sharing is still active"), 1u);
    for (int i = 0; i < 12; ++i)
        post("detectedScreenSharing");
    EXPECT_EQ(occurrences(log(), "Screen sharing is still active"), 2u);
}

TEST_F(LockScreenTest, DurationCountsMinutesBeyondAnHour)
{
    post("detectedDictation");
    ASSERT_TRUE(locked());
    runtime_.advanceBy(75min + 5s);
    enterPassword("");
    EXPECT_NE(log().find("QVT was locked (exam interrupted) for 75:05 (minutes:seconds)"), std::string::npos);
}

TEST_F(LockScreenTest, QuitInsteadOfUnlockingAppliesOverridesFirstAndEndsTheExam)
{
    setQuitPassword(kQuitPassword);
    controller().recordRunningExam();
    post("detectedSiri");
    lockView().overrideCheckForSiri().setTicked(true);
    lockView().quitInsteadUnlockingButton().setTicked(true);
    enterPassword(kQuitPassword);
    EXPECT_TRUE(controller().lockOverrides().siri);
    EXPECT_TRUE(controller().quittingMyself());
    EXPECT_TRUE(QVTLockedViewController::lockedExams().empty()) << "a quit with the password is a regular end";
}

TEST_F(LockScreenTest, ExamLeftWithoutThePasswordIsLockedAtItsNextStart)
{
    setQuitPassword(kQuitPassword);
    controller().conditionallyLockExam();
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked()) << "a first start is no re-opening";
    controller().recordRunningExam();
    post("detectedSIGSTOP");
    enterPassword(kQuitPassword);

    // The program ends without a regular end; the next one starts the exam.
    controller_.reset();
    runtime_.runUntilIdle();
    born();
    controller().conditionallyLockExam();
    runtime_.runUntilIdle();
    ASSERT_TRUE(locked());
    EXPECT_EQ(lockView().alertTitle().stringValue(), "Re-Opening Locked Exam!");
    EXPECT_NE(log().find("Started exam"), std::string::npos) << "the last session's log shows";
    EXPECT_NE(log().find("QVT process was stopped for"), std::string::npos);
    enterPassword(kQuitPassword);
    Label* hud = controller().informationHUD()->contentView().find<Label>("informationHUDLabel");
    EXPECT_NE(hud->stringValue().find("Previously interrupted exam was re-opened!"), std::string::npos);

    // Its page opens; a regular end takes it off the list.
    controller().recordRunningExam();
    controller().removeRunningExamRecord();
    controller_.reset();
    runtime_.runUntilIdle();
    born();
    controller().conditionallyLockExam();
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());
}

TEST_F(LockScreenTest, WithoutQuitPasswordNothingIsRecordedAndAnOldEntryIsDropped)
{
    controller().recordRunningExam();
    EXPECT_FALSE(controller().currentExamStartURL());
    EXPECT_TRUE(QVTLockedViewController::lockedExams().empty());
    store().setPersistedSecureObject(Value(Value::Array { Value(Value::Dictionary {
                                         { "startURL", Value(kStartURL) }, { "logString", Value(Data()) } }) }),
        kAdditionalResourcesKey);
    controller().conditionallyLockExam();
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());
    EXPECT_TRUE(QVTLockedViewController::lockedExams().empty());
}

TEST_F(LockScreenTest, CorruptInterruptedExamListNeitherCrashesNorUnflagsTheExam)
{
    setQuitPassword(kQuitPassword);
    struct Case {
        const char* name;
        Value stored;
        bool flagged;
    } const kCases[] = {
        { "not a list", Value("garbage"), false },
        { "entries of the wrong type", Value(Value::Array { Value(int64_t { 7 }), Value(Value::Dictionary { { "startURL", Value(int64_t { 1 }) } }) }), false },
        { "undecodable log", Value(Value::Array { Value(Value::Dictionary { { "startURL", Value(kStartURL) }, { "logString", Value(toData("LVLOG1B\xff\xff\xff\xff")) } }) }), true },
        { "log of the wrong type", Value(Value::Array { Value(Value::Dictionary { { "startURL", Value(kStartURL) }, { "logString", Value("text") } }) }), false },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        store().setPersistedSecureObject(c.stored, kAdditionalResourcesKey);
        controller().conditionallyLockExam();
        runtime_.runUntilIdle();
        EXPECT_EQ(locked(), c.flagged);
        if (locked())
            enterPassword(kQuitPassword);
        ASSERT_FALSE(locked());
    }
}

TEST(LockLogFormat, RoundTripsAndRefusesEverythingElse)
{
    AttributedString log;
    log.append(std::string("2025-01-01 00:00:00  "));
    log.append("Started exam\n", Font::boldSystem());
    log.append("  %s %n %@ ünïcode\n", Font::boldSystem());
    const Data encoded = QVTLockedViewController::encodeLog(log);
    std::optional<AttributedString> decoded = QVTLockedViewController::decodeLog(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->string(), log.string());
    EXPECT_EQ(decoded->runs()[1].font.weight, FontWeight::Bold);
    EXPECT_EQ(decoded->runs()[0].font.weight, FontWeight::Regular);

    for (size_t cut = 0; cut < encoded.size(); ++cut) {
        Data truncated(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(cut));
        std::optional<AttributedString> partial = QVTLockedViewController::decodeLog(truncated);
        // Only a cut between two whole runs still reads, as the runs before it.
        if (partial)
            EXPECT_TRUE(log.string().starts_with(partial->string()));
    }
    Data badStyle = encoded;
    badStyle[6] = 'X';
    EXPECT_FALSE(QVTLockedViewController::decodeLog(badStyle));
    EXPECT_FALSE(QVTLockedViewController::decodeLog(toData("bplist00")));
}

}
}
