// The start-up chain on the headless machine and the virtual runtime, told
// as transcripts: the lines the program logs at the chain's landmarks, and
// the calls the browser and monitoring stand-ins received.

#include "AppTestSupport.h"

#include "app/QVTController.h"
#include "app/QVTLockedViewController.h"
#include "app/QVTOSXLockedViewController.h"
#include "app/QVTSessionLogging.h"
#include "app/headless/HeadlessMonitoring.h"
#include "global/QVTSessionState.h"
#include "logging/QVTLogProtector.h"
#include "logging/QVTProtectedFileLogger.h"
#include "logging/core/Log.h"
#include "logging/core/SessionStateLog.h"
#include "logging/core/TestLoggers.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/headless/HeadlessAssessmentMode.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "settings/QVTKeychainManager.h"
#include "settings/NSDataZIPExtension.h"
#include "settings/QVTSettingsKeys.h"
#include "support/FileSizeLimit.h"
#include "support/HttpTestServer.h"
#include "support/OpensslPeer.h"
#include "support/TemporaryFolder.h"
#include "support/VectorFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace lorvane::testing_support {
namespace {

using namespace std::chrono_literals;

// The landmarks of the chain in the log, in the order a start passes them.
const char* const kLandmarks[] = {
    "Delay opening file",
    "Open file event: Loading .qvt settings file",
    "This build names no update manifest",
    "No update manifest came back",
    "Starting download",
    "isAACEnabled = ",
    "Prohibited Processes Are Running",
    "Running process ",
    "using QVT kiosk mode",
    "Could not start AAC Assessment Mode",
    "QVT is running on a native system",
    "openMainBrowserWindow",
    "Exam session started",
    "Performing after start actions",
    "OpeningSettings = true, abort",
    "Modal window(s) displayed",
    "An exam is running: settings file",
    "QVT closing reason: ",
};

class StartupChainTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        previousRuntime_ = Runtime::install(&runtime_);
        QVTSessionState::resetForTesting();
        installSessionStateLog();
        DDLog::addLogger(logger_);
        settingsFiles_ = std::string(LORVANE_FIXTURES_DIR) + "/settings-files/";
    }
    void TearDown() override
    {
        DDLog::removeLogger(logger_);
        DDLog::flushLog();
        ControllerTest::TearDown();
        Runtime::install(previousRuntime_);
        QVTSessionState::setLogSink(nullptr);
    }

    // Birth and launch, as the process entry and the application do it;
    // `prepare` runs between them (the birth applies the settings defaults).
    void launch(const std::function<void()>& prepare = {})
    {
        born();
        if (prepare)
            prepare();
        machine_.application().setDelegate(&controller());
        machine_.application().launch();
        runtime_.runUntilIdle();
    }

    // The log lines at the chain's landmarks so far, each cut to its landmark
    // and what follows.
    std::vector<std::string> transcript()
    {
        DDLog::flushLog();
        std::vector<std::string> lines;
        for (const std::string& text : logger_->texts()) {
            for (const char* landmark : kLandmarks) {
                size_t at = text.find(landmark);
                if (at != std::string::npos) {
                    lines.push_back(text.substr(at));
                    break;
                }
            }
        }
        return lines;
    }

    std::vector<std::string> browserCalls(std::string_view prefix = "openMainBrowserWindow")
    {
        std::vector<std::string> calls;
        for (const std::string& call : browser().calls()) {
            if (call.starts_with(prefix))
                calls.push_back(call);
        }
        return calls;
    }

    void set(std::string_view name, const Value& value) { store().setSecureObject(value, prefixKey(name)); }

    // A copy of a settings file fixture under a name with a blank, "#", "%"
    // and a non-ASCII letter, as candidates name their files.
    std::string settingsFile(const std::string& fixture)
    {
        std::string path = folder_.path("Prüfung #2 100% " + fixture);
        std::filesystem::copy_file(settingsFiles_ + fixture, path);
        return path;
    }

    // Runs the main queue until `done` (real transfers post to it from
    // their threads), at most 30 seconds of real time.
    template<typename Done>
    bool waitFor(Done done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            runtime_.runUntilIdle();
            if (!done())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    size_t count(const std::vector<std::string>& lines, std::string_view prefix)
    {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
    }

    std::vector<std::string> dialogMessages()
    {
        std::vector<std::string> messages;
        for (const auto& dialog : user_.dialogsShown())
            messages.push_back(dialog.messageText);
        return messages;
    }

    ScopedHeadlessSystem system_;
    Runtime* previousRuntime_ = nullptr;
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>("startup.transcript");
    std::string settingsFiles_;
    testing::TemporaryFolder folder_ { "startup-chain" };
};

const std::string kExamStartURL = "https://exam.example.org/start?lang=de&mode=exam";
const std::string kExamPassword = "Prüfung 2024";

TEST_F(StartupChainTest, FirstStartWithoutSettingsFile)
{
    launch();
    runtime_.advanceBy(999ms);
    EXPECT_TRUE(browserCalls().empty()) << "the conditional start waits one second";
    runtime_.advanceBy(1ms);
    EXPECT_EQ(browserCalls(), (std::vector<std::string> { "openMainBrowserWindow " + store().secureStringForKey(prefixKey("startURL")).value_or("") }));
    runtime_.advanceBy(2s);
    EXPECT_EQ(transcript(),
        (std::vector<std::string> { "This build names no update manifest, skipping the update check", "isAACEnabled = 0",
            "isAACEnabled = 0", "isAACEnabled = false, using QVT kiosk mode",
            "QVT is running on a native system (no VM) " + system_->facts().virtualMachine().evidence,
            "openMainBrowserWindow",
            "Exam session started: startup finished, display and camera watchers running",
            "Performing after start actions" }));
    EXPECT_FALSE(controller().startingUp());
}

TEST_F(StartupChainTest, PasswordProtectedFileHandedOverAtStart)
{
    std::string file = settingsFile("exam-pswd.qvt");
    machine_.application().openFile(file);
    user_.answerPassword(kExamPassword);
    launch();
    runtime_.advanceBy(1s);
    EXPECT_EQ(transcript(),
        (std::vector<std::string> { "Delay opening file " + file + " while starting up.",
            "Open file event: Loading .qvt settings file with URL " + file,
            "This build names no update manifest, skipping the update check", "isAACEnabled = 0", "isAACEnabled = 0",
            "isAACEnabled = false, using QVT kiosk mode",
            "QVT is running on a native system (no VM) no hypervisor found", "openMainBrowserWindow",
            "Exam session started: startup finished, display and camera watchers running" }));
    ASSERT_EQ(user_.dialogsShown().size(), 1u);
    EXPECT_EQ(user_.dialogsShown()[0].kind, HeadlessOperator::ShownDialog::Kind::PasswordDialog);
    EXPECT_EQ(browserCalls(), (std::vector<std::string> { "openMainBrowserWindow " + kExamStartURL }));
    EXPECT_TRUE(store().userDefaultsPrivate()) << "the exam runs on its own settings";
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), file);
}

// A settings file the program is started with and cannot open: the reader's
// error is told in an alert (its texts as the reader gives them), and once it
// was read the program ends, with an exit status that says it failed.
struct UnopenableFile {
    const char* name;
    // A fixture of the settings files; none: a file of corrupted settings.
    const char* fixture;
    std::vector<std::optional<std::string>> passwords; // typed, or cancelled
    std::string message;
    std::string informative;
};

class UnopenableFileAtStartTest : public StartupChainTest, public ::testing::WithParamInterface<UnopenableFile> { };

TEST_P(UnopenableFileAtStartTest, IsToldAndEndsTheProgramAsFailed)
{
    const UnopenableFile& c = GetParam();
    std::string file = folder_.path("corrupted.qvt");
    if (c.fixture) {
        file = settingsFile(c.fixture);
    } else {
        // Unprotected settings whose compressed property list is not compressed.
        std::ofstream(file, std::ios::binary) << "plnd<?xml version=\"1.0\"?><plist><dict><key>startURL</key></plist>";
    }
    machine_.application().openFile(file);
    for (const auto& password : c.passwords) {
        if (password)
            user_.answerPassword(*password);
        else
            user_.cancelPassword();
    }
    user_.answerAlert(kAlertFirstButtonReturn, c.message);
    launch();
    runtime_.advanceBy(5s);
    ASSERT_FALSE(user_.dialogsShown().empty());
    const HeadlessOperator::ShownDialog& told = user_.dialogsShown().back();
    EXPECT_EQ(told.messageText, c.message);
    EXPECT_NE(told.informativeText.find(c.informative), std::string::npos) << told.informativeText;
    EXPECT_TRUE(machine_.application().hasTerminated());
    EXPECT_EQ(controller().exitStatus(), 1);
    EXPECT_EQ(QVTSessionState::closingReason(), "Config file could not be decrypted");
    EXPECT_TRUE(browserCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(Causes, UnopenableFileAtStartTest,
    ::testing::Values(
        UnopenableFile { "IdentityMissing", "exam-pkhs-plnd.qvt", {}, "Error Decrypting Settings",
            "The identity certificate needed to decrypt these settings isn't installed on this device. QVT might not "
            "have been configured correctly for your institution." },
        UnopenableFile { "WrongPasswordGivenUp", "exam-pswd.qvt", { "a", "b", "c", "d", "e" }, "Cannot Start Exam",
            "You didn't enter the correct exam password." },
        UnopenableFile { "PasswordDialogCancelled", "exam-pswd.qvt", { std::nullopt }, "Cannot Start Exam",
            "Decrypting exam settings was canceled" },
        UnopenableFile { "CorruptedData", nullptr, {}, "Reading Settings Failed",
            "These settings are corrupted and cannot be used." }),
    [](const ::testing::TestParamInfo<UnopenableFile>& info) { return std::string(info.param.name); });

// What the program runs on and beside, checked before the exam opens: code of
// another program mapped into it, or a display whose screen shows elsewhere,
// ends the start with an alert that says why; a map that cannot be read is
// only logged.
struct WhatItRunsOn {
    const char* name;
    LoadedCodeCheck code;
    DisplayServerCheck display;
    // The alert and closing reason of a start that ends; none: the exam opens.
    std::optional<std::string> alert;
    std::string closingReason;
    std::string logged;
};

class WhatItRunsOnTest : public StartupChainTest, public ::testing::WithParamInterface<WhatItRunsOn> { };

TEST_P(WhatItRunsOnTest, IsCheckedBeforeTheExamOpens)
{
    const WhatItRunsOn& c = GetParam();
    HeadlessSystemFacts::Facts facts = system_->facts().currentFacts();
    facts.loadedCode = c.code;
    system_->facts().setFacts(facts);
    machine_.displays().setDisplayServer(c.display);
    if (c.alert)
        user_.answerAlert(kAlertFirstButtonReturn, *c.alert);
    launch();
    runtime_.advanceBy(5s);
    EXPECT_NE(allLogged().find(c.logged), std::string::npos) << allLogged();
    if (!c.alert) {
        EXPECT_EQ(browserCalls().size(), 1u) << "the exam opens";
        EXPECT_FALSE(machine_.application().hasTerminated());
        return;
    }
    EXPECT_TRUE(browserCalls().empty()) << "the exam never opens";
    EXPECT_TRUE(machine_.application().hasTerminated());
    ASSERT_FALSE(user_.dialogsShown().empty());
    const HeadlessOperator::ShownDialog& told = user_.dialogsShown().back();
    EXPECT_EQ(told.messageText, *c.alert);
    const std::string& evidence
        = c.code.verdict == LoadedCodeCheck::Verdict::Foreign ? c.code.evidence : c.display.evidence;
    EXPECT_NE(told.informativeText.find(evidence), std::string::npos) << told.informativeText;
    EXPECT_EQ(QVTSessionState::closingReason(), c.closingReason);
}

const LoadedCodeCheck kOwnCode { LoadedCodeCheck::Verdict::Own, {}, "only the system's code and the program's own" };
const DisplayServerCheck kDirectDisplay { DisplayServerCheck::Verdict::Direct,
    "the display's server (PID 700) runs /usr/bin/Xorg" };

INSTANTIATE_TEST_SUITE_P(Cases, WhatItRunsOnTest,
    ::testing::Values(
        WhatItRunsOn { "OwnCodeOnADirectDisplay", kOwnCode, kDirectDisplay, std::nullopt, "",
            "QVT shows its windows on a display that shows its own screen: the display's server (PID 700)" },
        WhatItRunsOn { "PreloadedLibrary",
            { LoadedCodeCheck::Verdict::Foreign, { "/home/kim/notes.so" },
                "code from outside the system's folders and the program's own is mapped into it: /home/kim/notes.so" },
            kDirectDisplay, "Another Program's Code Runs Inside QVT!",
            "Code from outside the system and QVT runs inside QVT", "SERIOUS SECURITY ISSUE DETECTED: code from outside" },
        WhatItRunsOn { "UserNamespace",
            { LoadedCodeCheck::Verdict::Foreign, {}, "the program runs in a user namespace that a user made" },
            kDirectDisplay, "Another Program's Code Runs Inside QVT!",
            "Code from outside the system and QVT runs inside QVT", "the program runs in a user namespace" },
        WhatItRunsOn { "MapUnreadable", { LoadedCodeCheck::Verdict::Unknown, {}, "the program's memory map cannot be read" },
            kDirectDisplay, std::nullopt, "", "Which code runs inside QVT could not be checked" },
        WhatItRunsOn { "NestedDisplay", kOwnCode,
            { DisplayServerCheck::Verdict::Nested,
                "the display's server (PID 800) runs /usr/bin/Xephyr, a server that shows its screen in a window of "
                "another display or over the network" },
            "Display Shown Inside Another Display!", "The display is shown as a window of another display",
            "QVT's display shows as a window of another display" },
        WhatItRunsOn { "DisplayOverTheNetwork", kOwnCode,
            { DisplayServerCheck::Verdict::Unchecked,
                "the display is reached over the network (TCP): what shows its screen cannot be seen" },
            "Display Cannot Be Checked!", "What shows the display cannot be checked",
            "What shows QVT's display cannot be checked" }),
    [](const ::testing::TestParamInfo<WhatItRunsOn>& info) { return std::string(info.param.name); });

// The alert names the file and the system's reason why it cannot be read.
TEST_F(StartupChainTest, UnreadableFileAtStartIsNamedAndEndsTheProgram)
{
    std::string missing = folder_.path("Prüfung #2 100% gone.qvt");
    machine_.application().openFile(missing);
    user_.answerAlert(kAlertFirstButtonReturn, "Settings File Could Not Be Read");
    launch();
    runtime_.advanceBy(5s);
    ASSERT_FALSE(user_.dialogsShown().empty());
    EXPECT_EQ(user_.dialogsShown().back().informativeText,
        "The settings file " + missing + " could not be read: No such file or directory.");
    EXPECT_TRUE(machine_.application().hasTerminated());
    EXPECT_EQ(controller().exitStatus(), 1);
    EXPECT_EQ(QVTSessionState::closingReason(), "Config file could not be decrypted");
}

// A file handed to the running program that it cannot open (an identity this
// computer lacks): told, and the program goes on as it was.
TEST_F(StartupChainTest, AFileThatCannotBeOpenedOnARunningClientIsToldAndChangesNothing)
{
    launch();
    runtime_.advanceBy(3s);
    ASSERT_EQ(browserCalls().size(), 1u);
    user_.answerAlert(kAlertFirstButtonReturn, "Error Decrypting Settings");
    machine_.application().openFile(settingsFile("exam-pkhs-plnd.qvt"));
    runtime_.advanceBy(3s);
    ASSERT_FALSE(user_.dialogsShown().empty());
    EXPECT_EQ(user_.dialogsShown().back().messageText, "Error Decrypting Settings");
    EXPECT_EQ(user_.unusedAnswers(), 0u);
    EXPECT_FALSE(machine_.application().hasTerminated());
    EXPECT_EQ(controller().exitStatus(), 0);
    EXPECT_FALSE(controller().openingSettings());
    EXPECT_TRUE(controller().modalAlertWindows().empty());
    EXPECT_EQ(browserCalls().size(), 1u) << "nothing restarted";
    EXPECT_FALSE(store().userDefaultsPrivate());
}

TEST_F(StartupChainTest, LaunchLinkOpensItsAssessmentURL)
{
    std::vector<testing::TestVector> links = testing::readVectorFile(std::string(LORVANE_FIXTURES_DIR) + "/launch-links/launch-links.txt");
    auto plain = std::find_if(links.begin(), links.end(), [](const auto& link) { return link.text("Name") == "plain link"; });
    ASSERT_NE(plain, links.end());
    machine_.application().openURLs({ plain->text("Link") });
    launch();
    runtime_.advanceBy(1s);
    EXPECT_EQ(controller().assessmentURL(), plain->text("StartURL"));
    EXPECT_EQ(browserCalls(), (std::vector<std::string> { "openMainBrowserWindow " + plain->text("StartURL") }));
}

// A start with a link that cannot be decoded opens the settings' start page;
// the link stores nothing (the start forgot every earlier link's identifiers).
TEST_F(StartupChainTest, MalformedLaunchLinkOpensTheStartURL)
{
    store().setSecureString("acme", prefixKey("tenantAlias"));
    store().setSecureString("earlier exam", prefixKey("assessmentUid"));
    machine_.application().openURLs({ "qvtx:%%%not base64" });
    launch();
    runtime_.advanceBy(1s);
    EXPECT_EQ(browserCalls(),
        (std::vector<std::string> { "openMainBrowserWindow " + store().secureStringForKey(prefixKey("startURL")).value_or("") }));
    EXPECT_EQ(store().secureStringForKey(prefixKey("tenantAlias")), std::nullopt);
    EXPECT_EQ(store().secureStringForKey(prefixKey("assessmentUid")), std::nullopt);
}

// The browser is made before a file handed over at launch is read: its
// session (keys, the interception layer's pinning) must follow the file's
// settings before the exam's first page opens.
// An exam started with its settings file keeps its whole log under its own
// log password: the session logger follows the file's settings as soon as
// they are stored, and the lines written before (the start, under the
// built-in password) are taken over under the exam's key.
TEST_F(StartupChainTest, AnExamStartedWithItsFileLogsUnderItsOwnLogPassword)
{
    const std::string logPassword = "Protokoll-Schlüssel 7";
    const std::string plain = testing::TemporaryFolder::read(settingsFiles_ + "exam-plain.plist");
    std::optional<Value> settings = plist::readXml(Data(plain.begin(), plain.end()));
    ASSERT_TRUE(settings);
    settings->asDictionary()["logEncryptionPassword"] = Value(logPassword);
    std::optional<Data> xml = plist::writeXml(*settings);
    ASSERT_TRUE(xml);
    std::optional<Data> inner = NSDataZIPExtension::gzipDeflate(*xml);
    ASSERT_TRUE(inner);
    Data plnd { 'p', 'l', 'n', 'd' };
    plnd.insert(plnd.end(), inner->begin(), inner->end());
    std::optional<Data> file = NSDataZIPExtension::gzipDeflate(plnd);
    ASSERT_TRUE(file);
    const std::string path = folder_.path("exam with a log password.qvt");
    testing::TemporaryFolder::write(path, std::string(file->begin(), file->end()));

    machine_.application().openFile(path);
    launch();
    runtime_.advanceBy(2s);
    ASSERT_EQ(browserCalls(), (std::vector<std::string> { "openMainBrowserWindow " + kExamStartURL }));
    DDLog::flushLog();

    const auto password = std::span(reinterpret_cast<const uint8_t*>(logPassword.data()), logPassword.size());
    ASSERT_TRUE(controller().sessionLogging().myLogger());
    EXPECT_TRUE(controller().sessionLogging().myLogger()->isKeyedWithPasswordBytes(password));
    std::string whole;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Paths::logsFolder())) {
        if (entry.path().extension() != ".log")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        QVTLogDecryptionOutcome outcome;
        std::optional<std::string> text
            = QVTLogProtector::decryptedTextForLogFileAtPath(entry.path().string(), password, nullptr, &outcome);
        ASSERT_TRUE(text);
        EXPECT_EQ(outcome.unreadableRecords, 0u);
        whole += *text;
    }
    EXPECT_EQ(files, 2u) << "the start's file and the exam's";
    for (const char* line : { "STARTING UP QVT - INITIALIZE SETTINGS", "Open file event: Loading .qvt settings file",
             "INITIALIZING QVT - STARTING SESSION", "Exam session started" })
        EXPECT_NE(whole.find(line), std::string::npos) << line;
}

// A log that can no longer be written (a full disk) is told once in an
// alert; the exam goes on.
TEST_F(StartupChainTest, ALogThatCannotBeWrittenIsToldOnceAndTheExamGoesOn)
{
    machine_.application().openFile(settingsFile("exam-plnd.qvt"));
    launch();
    runtime_.advanceBy(2s);
    ASSERT_EQ(browserCalls().size(), 1u);
    DDLog::flushLog();
    std::optional<std::string> newest = controller().sessionLogging().newestLogFilePath();
    ASSERT_TRUE(newest);
    user_.answerAlert(kAlertFirstButtonReturn, "Log Cannot Be Written");
    for (int round = 0; round < 2; ++round) {
        {
            testing::FileSizeLimit fullDisk(std::filesystem::file_size(*newest));
            for (int i = 0; i < 50; ++i)
                DDLogInfo("the exam goes on %d", i);
            DDLog::flushLog();
        }
        runtime_.advanceBy(1s);
    }
    const std::vector<std::string> messages = dialogMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Log Cannot Be Written"), 1);
    EXPECT_NE(user_.dialogsShown().back().informativeText.find("File too large"), std::string::npos);
    EXPECT_FALSE(machine_.application().hasTerminated());
    EXPECT_EQ(browserCalls().size(), 1u);
}

TEST_F(StartupChainTest, AFileOpenedAtStartBeginsTheBrowsersSessionForItsSettings)
{
    machine_.application().openFile(settingsFile("exam-plnd.qvt"));
    launch();
    runtime_.advanceBy(2s);
    std::vector<std::string> calls = browser().calls();
    auto reset = std::find(calls.begin(), calls.end(), "resetBrowser");
    auto opened = std::find(calls.begin(), calls.end(), "openMainBrowserWindow " + kExamStartURL);
    ASSERT_NE(opened, calls.end());
    EXPECT_LT(reset, opened) << "the first page opens in a session of the exam's settings";
}

TEST_F(StartupChainTest, FileArrivingDuringTheStartIsOpenedAndTheStartGoesOn)
{
    launch();
    runtime_.advanceBy(500ms); // inside the conditional start's second
    std::string file = settingsFile("exam-plnd.qvt");
    machine_.application().openFile(file);
    runtime_.advanceBy(3s);
    std::vector<std::string> lines = transcript();
    EXPECT_EQ(count(lines, "Delay opening file"), 1u);
    EXPECT_EQ(count(lines, "OpeningSettings = true, abort conditionallyInitQVTProcessesCheckedWithCallback"), 1u);
    EXPECT_EQ(count(lines, "Open file event: Loading .qvt settings file with URL " + file), 1u);
    EXPECT_EQ(count(lines, "isAACEnabled = false, using QVT kiosk mode"), 1u) << "one lockdown, with the file's settings";
    EXPECT_EQ(browserCalls(), (std::vector<std::string> { "openMainBrowserWindow " + kExamStartURL }));
}

TEST_F(StartupChainTest, FileWhileAnExamRunsIsRefused)
{
    machine_.application().openFile(settingsFile("exam-plnd.qvt"));
    launch();
    runtime_.advanceBy(3s);
    ASSERT_EQ(browserCalls().size(), 1u);
    user_.answerAlert(kAlertFirstButtonReturn, "Loading New QVT Settings Not Allowed!");
    machine_.application().openFile(settingsFile("exam-pswd.qvt"));
    runtime_.advanceBy(3s);
    EXPECT_EQ(count(transcript(), "An exam is running: settings file"), 1u);
    EXPECT_EQ(browserCalls().size(), 1u) << "nothing restarted";
    EXPECT_FALSE(controller().openingSettings());
    EXPECT_TRUE(controller().modalAlertWindows().empty());
}

// A remote-access program running when the exam starts with screen sharing
// blocked: the start ends with an alert whose advice names what this computer
// has (its sharing settings, remote access programs), shown whole.
TEST_F(StartupChainTest, RemoteAccessAtTheStartEndsItWithAdviceForThisComputer)
{
    (void)system_->processes().addProcess({ .pid = 5002, .executablePath = "/usr/bin/x11vnc" });
    user_.answerAlert(kAlertFirstButtonReturn, "Screen Sharing Detected!");
    launch([this] { store().setSecureBool(true, prefixKey("blockScreenSharingEnforced")); });
    runtime_.advanceBy(1s);
    ASSERT_EQ(dialogMessages(), (std::vector<std::string> { "Screen Sharing Detected!" }));
    const std::string& advice = user_.dialogsShown().front().informativeText;
    EXPECT_NE(advice.find("the system's sharing settings"), std::string::npos) << advice;
    EXPECT_TRUE(browserCalls().empty()) << "the exam never starts";
}

TEST_F(StartupChainTest, ProhibitedProcessStillRunningHoldsTheStartUntilItEnds)
{
    auto& processes = system_->processes();
    // Process identifiers apart from the workspace's applications.
    int32_t obs = processes.addProcess({ .pid = 5001, .executablePath = "/usr/bin/obs" });
    int32_t killed = processes.addProcess({ .pid = 5002, .executablePath = "/usr/bin/x11vnc" });
    // A helper the program started itself matches too, and is spared.
    int32_t own = processes.addProcess(
        { .pid = 5003, .executablePath = "/usr/lib/lorvane/obs", .parentPid = processes.currentProcessID() });
    monitoring_.setProhibitedBSDProcesses({ "obs", "x11vnc" });
    monitoring_.setProhibitedProcesses({ Value(Value::Dictionary { { "executable", Value(std::string("x11vnc")) },
        { "strongKill", Value(true) }, { "active", Value(true) } }) });
    launch();
    runtime_.advanceBy(1s);
    EXPECT_FALSE(processes.isRunning(killed)) << "a strong kill ends it at once";
    EXPECT_TRUE(processes.isRunning(own));
    ASSERT_TRUE(monitoring_.processListWindowIsOpen());
    ASSERT_EQ(monitoring_.processListProcesses().size(), 1u);
    EXPECT_EQ(monitoring_.processListProcesses()[0].find("PID")->integerValue(), obs);
    runtime_.advanceBy(10s);
    monitoring_.refreshProcessListWindow();
    EXPECT_TRUE(browserCalls().empty()) << "the start waits while it runs";

    processes.removeProcess(obs);
    monitoring_.refreshProcessListWindow();
    runtime_.runUntilIdle();
    EXPECT_FALSE(monitoring_.processListWindowIsOpen());
    EXPECT_EQ(browserCalls().size(), 1u) << "the start went on";
    std::vector<std::string> lines = transcript();
    EXPECT_EQ(count(lines, "Prohibited Processes Are Running: 0 applications, 1 processes"), 1u);
    EXPECT_EQ(count(lines, "Running process obs did terminate"), 1u);
    EXPECT_EQ(controller().terminatedProcessesExecutableURLs(), (std::vector<std::string> { "/usr/bin/x11vnc" }));
}

TEST_F(StartupChainTest, RestartReEntersTheChainOnce)
{
    launch();
    runtime_.advanceBy(3s);
    ASSERT_EQ(browserCalls().size(), 1u);
    std::string clientStartURL = store().secureStringForKey(prefixKey("startURL")).value_or("");
    // New settings after the start restart the session into the exam.
    machine_.application().openFile(settingsFile("exam-plnd.qvt"));
    runtime_.advanceBy(1s);
    EXPECT_FALSE(controller().restarting());
    // The window's close and the restart both reach the hand-off: it runs once.
    bool continued = false;
    controller().conditionallyInitQVTProcessesCheckedWithCallback([&continued] { continued = true; });
    EXPECT_FALSE(continued);
    std::vector<std::string> lines = transcript();
    EXPECT_EQ(count(lines, "isAACEnabled = false, using QVT kiosk mode"), 2u) << "one lockdown per start";
    EXPECT_EQ(browserCalls(),
        (std::vector<std::string> { "openMainBrowserWindow " + clientStartURL, "openMainBrowserWindow " + kExamStartURL }));
}

TEST_F(StartupChainTest, AssessmentModeUnavailableOnThisSystemFallsBackToKioskMode)
{
    system_->assessmentMode().setSupported(false);
    launch([this] { set("enableMacOSAAC", Value(true)); });
    runtime_.advanceBy(3s);
    EXPECT_FALSE(controller().isAACEnabled());
    EXPECT_FALSE(controller().wasAACEnabled());
    EXPECT_FALSE(controller().overrideAAC()) << "nothing failed: there is nothing to try";
    std::vector<std::string> lines = transcript();
    EXPECT_EQ(count(lines, "isAACEnabled = false, using QVT kiosk mode"), 1u);
    EXPECT_EQ(browserCalls().size(), 1u);
}

TEST_F(StartupChainTest, AssessmentSessionFailingToBeginFallsBackToKioskModeForTheRun)
{
    system_->assessmentMode().failBegins(Error::make("test", 1, "refused"));
    launch([this] { set("enableMacOSAAC", Value(true)); });
    runtime_.advanceBy(3s);
    EXPECT_FALSE(controller().isAACEnabled());
    EXPECT_FALSE(controller().wasAACEnabled());
    EXPECT_TRUE(controller().overrideAAC());
    std::vector<std::string> lines = transcript();
    EXPECT_EQ(count(lines, "Could not start AAC Assessment Mode, falling back to QVT kiosk mode."), 1u);
    EXPECT_EQ(count(lines, "isAACEnabled = false, using QVT kiosk mode"), 1u);
    EXPECT_EQ(browserCalls().size(), 1u);
    controller().updateAACAvailablility();
    EXPECT_FALSE(controller().isAACEnabled()) << "not tried again in this run";
}

TEST_F(StartupChainTest, AssessmentSessionCarriesTheLockdownWhenTheSystemHasOne)
{
    launch([this] { set("enableMacOSAAC", Value(true)); });
    runtime_.advanceBy(3s);
    EXPECT_TRUE(controller().isAACEnabled());
    EXPECT_TRUE(controller().wasAACEnabled());
    EXPECT_EQ(count(transcript(), "isAACEnabled = false, using QVT kiosk mode"), 0u);
    EXPECT_EQ(browserCalls().size(), 1u);
    // Ended by the system during the exam: the program ends.
    system_->assessmentMode().interruptActiveSessions(Error::make("test", 1, "lost"));
    runtime_.runUntilIdle();
    EXPECT_EQ(QVTSessionState::closingReason(), "Assessment mode was interrupted");
    EXPECT_TRUE(machine_.application().hasTerminated());
}

TEST_F(StartupChainTest, SlowUpdateManifestHoldsTheStartOnlyUntilItsTimeOut)
{
    testing::HttpTestServer server;
    server.setAnswer({ { "status", 200 }, { "body", R"({"Version": "99"})" }, { "stallSeconds", 30 } });
    born();
    controller().setUpdateURLForTesting(server.url("/manifest.json"), 300ms, std::nullopt);
    machine_.application().setDelegate(&controller());
    machine_.application().launch();
    ASSERT_TRUE(waitFor([&] { return count(transcript(), "No update manifest came back") == 1; }));
    runtime_.advanceBy(1s);
    EXPECT_EQ(browserCalls().size(), 1u);
    EXPECT_FALSE(controller().updateAvailable());
}

TEST_F(StartupChainTest, NewerVersionIsDownloadedAndEndsTheProgram)
{
    testing_support::OpensslPeer openssl;
    ASSERT_TRUE(openssl.makeSelfSigned("server", "/CN=127.0.0.1", { "subjectAltName=IP:127.0.0.1" })) << openssl.lastFailure();
    testing::HttpTestServer downloads(openssl.path("server.pem").string(), openssl.path("server.key").string());
    downloads.setAnswer({ { "status", 200 }, { "bodyBytes", 2048 }, { "stallSeconds", 1 } });
    testing::HttpTestServer manifest;
    manifest.setAnswer({ { "status", 200 },
        { "body", R"({"Version": "99.0", "LorvaneDownloadPath": ")" + downloads.url("/lorvane-99.deb", "https") + "\"}" } });
    user_.answerAlert(kAlertFirstButtonReturn, "Lorvane Update Available!");
    user_.answerAlert(kAlertFirstButtonReturn, "A New Version of Lorvane Is Available");
    born();
    controller().setUpdateURLForTesting(manifest.url("/manifest.json"), 10s, openssl.path("server.pem").string());
    machine_.application().setDelegate(&controller());
    machine_.application().launch();
    ASSERT_TRUE(waitFor([&] { return controller().updateAvailable(); }));
    runtime_.advanceBy(1s);
    EXPECT_EQ(browserCalls().size(), 1u) << "the exam starts while the installer downloads";
    ASSERT_TRUE(waitFor([&] { return machine_.application().hasTerminated(); }));
    EXPECT_EQ(QVTSessionState::closingReason(), "New QVT version available");
    EXPECT_TRUE(std::filesystem::exists(Paths::downloadsFolder() + "/lorvane-99.deb"));
}

TEST_F(StartupChainTest, AFailedUpdateDownloadLetsTheExamGoOnAsWithoutAnUpdate)
{
    testing_support::OpensslPeer openssl;
    ASSERT_TRUE(openssl.makeSelfSigned("server", "/CN=127.0.0.1", { "subjectAltName=IP:127.0.0.1" })) << openssl.lastFailure();
    // The installer's server fails once the main window shows the download's progress.
    testing::HttpTestServer downloads(openssl.path("server.pem").string(), openssl.path("server.key").string());
    downloads.setAnswer({ { "status", 500 }, { "body", "broken" }, { "stallSeconds", 1 } });
    testing::HttpTestServer manifest;
    manifest.setAnswer({ { "status", 200 },
        { "body", R"({"Version": "99.0", "LorvaneDownloadPath": ")" + downloads.url("/lorvane-99.deb", "https") + "\"}" } });
    user_.answerAlert(kAlertFirstButtonReturn, "Lorvane Update Available!");
    born();
    controller().setUpdateURLForTesting(manifest.url("/manifest.json"), 10s, openssl.path("server.pem").string());
    machine_.application().setDelegate(&controller());
    machine_.application().launch();
    ASSERT_TRUE(waitFor([&] { return controller().updateAvailable(); }));
    runtime_.advanceBy(1s);
    ASSERT_EQ(browserCalls().size(), 1u);
    EXPECT_TRUE(browserCalls("updateDownloadFailed").empty());

    ASSERT_TRUE(waitFor([&] { return !controller().updateAvailable(); }));
    EXPECT_EQ(browserCalls("updateDownloadFailed").size(), 1u) << "the main window leaves the progress display";
    EXPECT_TRUE(controller().downloadPercentage().empty());
    runtime_.advanceBy(3s);
    EXPECT_FALSE(machine_.application().hasTerminated());
    EXPECT_EQ(QVTSessionState::closingReason(), "");
    EXPECT_FALSE(std::filesystem::exists(Paths::downloadsFolder() + "/lorvane-99.deb"));
}

TEST_F(StartupChainTest, FontNoticeContinuesTheStartOnce)
{
    machine_.input().setAccessibilityTrusted(false);
    user_.answerAlert(kAlertFirstButtonReturn, "Accessibility Permissions Needed");
    launch([this] {
        store().setPersistedSecureObject(Value(true), "fontDownloadAttempted");
        store().setPersistedSecureObject(Value(std::string("Quiz")), "fontDownloadAttemptedOnPageTitle");
    });
    runtime_.advanceBy(3s);
    EXPECT_EQ(count(transcript(), "This build names no update manifest"), 1u) << "one start";
    EXPECT_EQ(browserCalls().size(), 1u);
    ASSERT_FALSE(user_.dialogsShown().empty());
    EXPECT_NE(user_.dialogsShown()[0].informativeText.find("the webpage with the title 'Quiz'"), std::string::npos);
    EXPECT_FALSE(store().persistedSecureObjectForKey("fontDownloadAttempted")->boolValue());
    EXPECT_FALSE(store().persistedSecureObjectForKey(prefixKey("fontDownloadAttempted")));
}

TEST_F(StartupChainTest, ForceQuitWindowIsAskedAboutAgainFromTheAnswer)
{
    RunningApplication forceQuit = machine_.workspace().launch({ .localizedName = "loginwindow" });
    machine_.workspace().addWindow(
        { .ownerProcessIdentifier = forceQuit.processIdentifier, .ownerName = "loginwindow", .onScreen = true });
    user_.answerAlert(kAlertFirstButtonReturn, "Close Force Quit Window"); // Retry: it is still there
    user_.answerAlert(kAlertSecondButtonReturn, "Close Force Quit Window"); // Quit
    launch();
    runtime_.advanceBy(3s);
    EXPECT_EQ(dialogMessages(), (std::vector<std::string> { "Close Force Quit Window", "Close Force Quit Window" }));
    EXPECT_EQ(QVTSessionState::closingReason(), "Force Quit window was open, candidate chose to quit");
    EXPECT_TRUE(machine_.application().hasTerminated());
    EXPECT_TRUE(browserCalls().empty());
}

// On a system without a Force Quit window (Linux), a window of a program the
// candidate named "loginwindow" is no reason to offer a quit without the quit
// password: the exam starts and runs as if it were not there.
TEST_F(StartupChainTest, AWindowOwnedByLoginwindowIsNoForceQuitWindowWhereTheSystemHasNone)
{
    HeadlessSystemFacts::Facts facts = system_->facts().currentFacts();
    facts.systemAgents = false;
    system_->facts().setFacts(facts);
    RunningApplication named = machine_.workspace().launch({ .localizedName = "loginwindow" });
    machine_.workspace().addWindow(
        { .ownerProcessIdentifier = named.processIdentifier, .ownerName = "loginwindow", .onScreen = true });
    launch();
    runtime_.advanceBy(3s);
    EXPECT_TRUE(dialogMessages().empty());
    EXPECT_FALSE(machine_.application().hasTerminated());
    EXPECT_EQ(browserCalls().size(), 1u) << "the exam's page opened";
    EXPECT_NE(QVTSessionState::closingReason(), "Force Quit window was open, candidate chose to quit");
}

TEST_F(StartupChainTest, OtherBrowsersEndButNeverTheProgramItself)
{
    RunningApplication browser = machine_.workspace().launch(
        { .bundleIdentifier = "firefox.desktop", .localizedName = "Firefox", .executablePath = "/usr/lib/firefox/firefox" });
    std::string own = machine_.workspace().currentApplication().bundleIdentifier;
    machine_.workspace().setApplicationsForURLScheme("https", { own, "firefox.desktop" });
    launch();
    runtime_.advanceBy(3s);
    EXPECT_FALSE(machine_.workspace().runningApplication(browser.processIdentifier));
    EXPECT_FALSE(machine_.application().hasTerminated());
    EXPECT_EQ(controller().terminatedProcessesExecutableURLs(), (std::vector<std::string> { "/usr/lib/firefox/firefox" }));
}

TEST_F(StartupChainTest, OneDisplayCheckHoweverOftenTheMainWindowOpens)
{
    launch();
    runtime_.advanceBy(3s);
    // Each display check places the browser windows on the main screen.
    auto checks = [this] { return browserCalls("moveAllBrowserWindowsToScreen").size(); };
    controller().additionalScreenConnected();
    controller().additionalScreenConnected();
    auto before = checks();
    runtime_.advanceBy(3s);
    EXPECT_EQ(checks() - before, 3u);
}


TEST_F(StartupChainTest, ExamStartedAtLaunchWithAQuitPasswordIsRecordedUntilItEndsRegularly)
{
    launch([this] { set("hashedQuitPassword", Value(QVTKeychainManager::generateSHAHashString(kExamPassword))); });
    runtime_.advanceBy(3s);
    ASSERT_EQ(browserCalls().size(), 1u);
    const std::string startURL = store().secureStringForKey(prefixKey("startURL")).value_or("");
    ASSERT_TRUE(controller().currentExamStartURL());
    EXPECT_EQ(*controller().currentExamStartURL(), startURL);
    const Value::Array recorded = QVTLockedViewController::lockedExams();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].find("startURL")->asString(), startURL);

    // The program ends without a regular end (a crash); the next start of
    // the same exam is locked before its page opens.
    controller_.reset();
    runtime_.runUntilIdle();
    born();
    controller().conditionallyLockExam();
    runtime_.runUntilIdle();
    ASSERT_TRUE(controller().lockdownWindows());
    EXPECT_EQ(controller().qvtLockedViewController().lockedViewController().currentAlertTitle(), "Re-Opening Locked Exam!");
}
}
}

