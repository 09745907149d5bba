#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/DesktopWebScripts.h"
#include "platform/desktop/DesktopWebSupport.h"
#include "platform/desktop/QtStartup.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::desktop_web {

TEST(DesktopWebSupportTest, EngineErrorCodesBecomeThePlatformsKinds)
{
    struct Case {
        int code;
        LoadErrorKind kind;
    } cases[] = {
        { -3, LoadErrorKind::Cancelled },
        { -20, LoadErrorKind::Cancelled },
        { -105, LoadErrorKind::HostNotFound },
        { -102, LoadErrorKind::CannotConnectToHost },
        { -7, LoadErrorKind::TimedOut },
        { -310, LoadErrorKind::TooManyRedirects },
        { -202, LoadErrorKind::ServerCertificateUntrusted },
        { -201, LoadErrorKind::ServerCertificateUntrusted },
        { -107, LoadErrorKind::SecureConnectionFailed },
        { -301, LoadErrorKind::UnsupportedURL },
        { -999, LoadErrorKind::Other },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const LoadError error = loadErrorForEngineCode(c.code, "http://h.test/");
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.failingURL, "http://h.test/");
        EXPECT_FALSE(error.localizedDescription.empty());
        if (c.kind != LoadErrorKind::Other)
            EXPECT_EQ(loadErrorKindFor(error.domain, error.code), c.kind);
    }
    // An unknown code keeps the engine's number.
    EXPECT_EQ(loadErrorForEngineCode(-999, "").code, -999);
}

TEST(DesktopWebSupportTest, NativeFunctionDeclarationsBecomeCallsOverTheBridge)
{
    struct Case {
        const char* name;
        std::string source;
        std::string bridged;
    } cases[] = {
        { "the exam page's extension",
            "(function() { app.f = function(text) { native function ChangeTextInJS(); return ChangeTextInJS(text); }; })();",
            "(function() { app.f = function(text) { function ChangeTextInJS() { "
            "window.__lorvaneNativeCall('ChangeTextInJS', arguments); } return ChangeTextInJS(text); }; })();" },
        { "blanks and no semicolon", "native function a ()  x", "function a() { window.__lorvaneNativeCall('a', arguments); }x" },
        { "two declarations", "native function a();native function b();",
            "function a() { window.__lorvaneNativeCall('a', arguments); }"
            "function b() { window.__lorvaneNativeCall('b', arguments); }" },
        { "not a declaration", "var s = 'native function (';", "var s = 'native function (';" },
        { "a declaration with parameters stays", "native function a(x);", "native function a(x);" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridgedExtensionSource(c.source), c.bridged);
    }
    EXPECT_EQ(declaredNativeFunctions("native function a(); native function b_2();"),
        (std::vector<std::string> { "a", "b_2" }));
}

TEST(DesktopWebSupportTest, SwitchesTheEngineCannotTakeAreLeftOutAndLogged)
{
    desktoplog::resetForTesting();
    std::vector<std::string> logged;
    desktoplog::setHandler([&](const std::string& text) { logged.push_back(text); });
    const QByteArray saved = qgetenv(kEngineFlagsVariable);
    qputenv(kEngineFlagsVariable, "--disable-gpu");
    EngineCommandLine commandLine("lorvane");
    commandLine.appendSwitch("enable-media-stream");
    commandLine.appendSwitch("ignore-certificate-errors");
    commandLine.appendSwitchWithValue("auto-select-desktop-capture-source", "Entire screen");
    commandLine.appendSwitchWithValue("log-level", "0");
    appendEngineSwitches(commandLine);
    EXPECT_EQ(qgetenv(kEngineFlagsVariable), "--disable-gpu --enable-media-stream --log-level=0");
    EXPECT_EQ(logged.size(), 2u);
    qputenv(kEngineFlagsVariable, saved);
    desktoplog::setHandler(nullptr);
    desktoplog::resetForTesting();
}

TEST(DesktopWebSupportTest, TheEnvironmentGivesTheEngineOnlySwitchesThatChooseHowPagesAreDrawn)
{
    struct Case {
        const char* name;
        const char* flags;
        const char* allowed;
        std::vector<std::string> refused;
    } cases[] = {
        { "drawing switches pass", "--disable-gpu  --use-gl=egl --force-device-scale-factor=1.5",
            "--disable-gpu --use-gl=egl --force-device-scale-factor=1.5", {} },
        { "a wrapper of the renderer never runs", "--renderer-cmd-prefix=/home/c/wrap",
            "", { "--renderer-cmd-prefix=/home/c/wrap" } },
        { "tabs and line breaks separate as blanks do",
            "--disable-gpu\t--host-resolver-rules=MAP\t*\t127.0.0.1\n--remote-debugging-port=9222",
            "--disable-gpu", { "--host-resolver-rules=MAP", "*", "127.0.0.1", "--remote-debugging-port=9222" } },
        { "quotes never reach the engine", "\"--disable-gpu\" --use-gl=\"egl --no-sandbox\"",
            "", { "\"--disable-gpu\"", "--use-gl=\"egl", "--no-sandbox\"" } },
        { "a value of other characters is refused", "--use-gl=egl;x --use-angle=", "",
            { "--use-gl=egl;x", "--use-angle=" } },
        { "a name that only begins like an allowed one", "--disable-gpu-sandbox --disable-gpu=1", "--disable-gpu=1",
            { "--disable-gpu-sandbox" } },
        { "no switch at all", "disable-gpu -disable-gpu", "", { "disable-gpu", "-disable-gpu" } },
        { "a value too long", "--use-gl=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "",
            { "--use-gl=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> refused;
        EXPECT_EQ(allowedEnvironmentEngineSwitches(c.flags, &refused), c.allowed);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(DesktopWebSupportTest, TheEnginesVariablesOfTheEnvironmentAreScreenedAndTheRefusalsNoted)
{
    desktoplog::resetForTesting();
    std::vector<std::string> logged;
    desktoplog::setHandler([&](const std::string& text) { logged.push_back(text); });
    const QByteArray saved = qgetenv(kEngineFlagsVariable);
    qputenv(kEngineFlagsVariable, "--renderer-cmd-prefix=/tmp/wrap\t--disable-gpu");
    qputenv("QTWEBENGINEPROCESS_PATH", "/tmp/my-engine-process");
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "9222");
    qputenv("QTWEBENGINE_RESOURCES_PATH", "/tmp/resources");
    screenEnvironment();
    EXPECT_EQ(qgetenv(kEngineFlagsVariable), "--disable-gpu");
    for (const char* removed : { "QTWEBENGINEPROCESS_PATH", "QTWEBENGINE_REMOTE_DEBUGGING", "QTWEBENGINE_RESOURCES_PATH" }) {
        SCOPED_TRACE(removed);
        EXPECT_FALSE(qEnvironmentVariableIsSet(removed));
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                      [&](const std::string& line) { return line.find(removed) != std::string::npos; }),
            1);
    }
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                  [](const std::string& line) { return line.find("--renderer-cmd-prefix=/tmp/wrap") != std::string::npos; }),
        1);
    // Said before the program's log existed: every exam's log says it again.
    for (const std::string& line : logged)
        EXPECT_NE(std::find(startupNotes().begin(), startupNotes().end(), line), startupNotes().end()) << line;
    qputenv(kEngineFlagsVariable, saved);
    desktoplog::setHandler(nullptr);
    desktoplog::resetForTesting();
}

TEST(DesktopWebSupportTest, OnlyWhatTheAllowListNamesStaysInTheEnvironmentAndWhatNamesCodeIsToldApart)
{
    using enum EnvironmentVerdict;
    struct Case {
        const char* name;
        const char* value;
        EnvironmentVerdict verdict;
    } cases[] = {
        // Code to load into the program or the engine's processes.
        { "LD_PRELOAD", "/home/c/notes.so", RemoveCode },
        { "LD_LIBRARY_PATH", "/home/c/lib", RemoveCode },
        { "LD_AUDIT", "/home/c/audit.so", RemoveCode },
        { "QT_PLUGIN_PATH", "/home/c/plugins", RemoveCode },
        { "QT_QPA_PLATFORM_PLUGIN_PATH", "/home/c/platforms", RemoveCode },
        { "QT_STYLE_OVERRIDE", "notes", RemoveCode },
        { "QT_QPA_PLATFORMTHEME", "gtk3", RemoveCode },
        { "QT_IM_MODULE", "ibus", RemoveCode },
        { "QT_IM_MODULES", "ibus", RemoveCode },
        { "QT_QPA_GENERIC_PLUGINS", "evdevkeyboard", RemoveCode },
        { "GTK_MODULES", "notes", RemoveCode },
        { "GIO_EXTRA_MODULES", "/home/c/gio", RemoveCode },
        { "LIBGL_DRIVERS_PATH", "/home/c/dri", RemoveCode },
        { "__EGL_VENDOR_LIBRARY_FILENAMES", "/home/c/egl.json", RemoveCode },
        { "OPENSSL_CONF", "/home/c/openssl.cnf", RemoveCode },
        // The toolkit's own choices: only the plain ones.
        { "QT_QPA_PLATFORM", "xcb", Keep },
        { "QT_QPA_PLATFORM", "offscreen", Keep },
        { "QT_QPA_PLATFORM", "vnc", RemoveCode },
        { "QT_QPA_PLATFORM", "xcb:display=:5", RemoveCode },
        { "QT_XCB_GL_INTEGRATION", "none", Keep },
        { "QT_XCB_GL_INTEGRATION", "xcb_egl", RemoveCode },
        { "QT_QUICK_BACKEND", "software", Keep },
        { "QT_SCALE_FACTOR", "1.5", Keep },
        { "QT_SCREEN_SCALE_FACTORS", "DP-1=1.5;HDMI-1=1", Keep },
        { "QT_SCALE_FACTOR", "$(touch /tmp/x)", Remove },
        // The session.
        { "HOME", "/home/c", Keep },
        { "DISPLAY", ":0", Keep },
        { "XAUTHORITY", "/run/user/1000/xauth", Keep },
        { "XDG_RUNTIME_DIR", "/run/user/1000", Keep },
        { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", Keep },
        { "LANG", "de_CH.UTF-8", Keep },
        { "LANGUAGE", "de_CH:de:en", Keep },
        { "LC_ALL", "C", Keep },
        { "LANG", "/home/c/locale", Remove },
        { "LORVANE_LOG_UPLOAD_URL", "https://logs.test/", Keep },
        // Whom the program's own loads trust and where they go, and the rest.
        { "SSL_CERT_FILE", "/home/c/ca.pem", Remove },
        { "https_proxy", "http://127.0.0.1:8080", Remove },
        { "PYTHONPATH", "/home/c/py", Remove },
        { "QT_LOGGING_RULES", "*=true", Remove },
        { "HOMEX", "/home/c", Remove },
        { "LD", "x", Remove },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(judgeEnvironmentVariable(c.name, c.value), c.verdict);
    }
}

TEST(DesktopWebSupportTest, ScreeningTheEnvironmentRemovesWhatTheListDoesNotKeepAndNamesItWithoutItsValue)
{
    desktoplog::resetForTesting();
    std::vector<std::string> logged;
    desktoplog::setHandler([&](const std::string& text) { logged.push_back(text); });
    qputenv("QT_PLUGIN_PATH", "/tmp/candidate-plugins");
    qputenv("GTK_MODULES", "candidate-module");
    qputenv("LORVANETEST_SECRET", "the-value-stays-unsaid");
    qputenv("LORVANE_TEST_KEPT", "1");
    screenEnvironment();
    for (const char* removed : { "QT_PLUGIN_PATH", "GTK_MODULES", "LORVANETEST_SECRET" })
        EXPECT_FALSE(qEnvironmentVariableIsSet(removed)) << removed;
    EXPECT_EQ(qgetenv("LORVANE_TEST_KEPT"), "1");
    const auto saying = [&](const std::string& text) {
        return std::find_if(logged.begin(), logged.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    const auto code = saying("name code to load");
    ASSERT_NE(code, logged.end());
    EXPECT_NE(code->find("QT_PLUGIN_PATH"), std::string::npos) << *code;
    EXPECT_NE(code->find("GTK_MODULES"), std::string::npos) << *code;
    const auto others = saying("Removed from the environment");
    ASSERT_NE(others, logged.end());
    EXPECT_NE(others->find("LORVANETEST_SECRET"), std::string::npos) << *others;
    EXPECT_EQ(saying("the-value-stays-unsaid"), logged.end());
    EXPECT_EQ(saying("/tmp/candidate-plugins"), logged.end());
    qunsetenv("LORVANE_TEST_KEPT");
    desktoplog::setHandler(nullptr);
    desktoplog::resetForTesting();
}

TEST(DesktopWebSupportTest, TheEngineHelperIsFoundBesideTheProgramOrInItsInstalledFolderOnly)
{
    namespace fs = std::filesystem;
    enum class Made { Executable, NotExecutable, Folder };
    struct Entry {
        const char* path; // below the test's folder
        Made made;
    };
    const std::string installed = std::string("bin/") + kEngineHelperInstalledFolder + "/" + kEngineHelperName;
    const std::string beside = std::string("bin/") + kEngineHelperName;
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* program; // below the test's folder; absolute unless it starts with "./"
        std::optional<std::string> found; // below the test's folder, normalised
    } cases[] = {
        { "beside the program (the build tree)", { { beside.c_str(), Made::Executable } }, "bin/lorvane", beside },
        { "in the installed layout's folder", { { installed.c_str(), Made::Executable } }, "bin/lorvane",
            fs::path("bin/" + std::string(kEngineHelperInstalledFolder) + "/" + kEngineHelperName).lexically_normal().string() },
        { "beside first", { { beside.c_str(), Made::Executable }, { installed.c_str(), Made::Executable } }, "bin/lorvane",
            beside },
        { "not executable", { { beside.c_str(), Made::NotExecutable } }, "bin/lorvane", std::nullopt },
        { "a folder of that name", { { beside.c_str(), Made::Folder } }, "bin/lorvane", std::nullopt },
        { "missing", {}, "bin/lorvane", std::nullopt },
        { "a program named by a relative path", { { beside.c_str(), Made::Executable } }, "./bin/lorvane",
            std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder folder("lorvane-engine-helper");
        for (const Entry& entry : c.entries) {
            const fs::path path = fs::path(folder.path()) / entry.path;
            fs::create_directories(path.parent_path());
            if (entry.made == Made::Folder) {
                fs::create_directory(path);
                continue;
            }
            testing::TemporaryFolder::write(path.string(), "#!/bin/sh\n");
            fs::permissions(path, entry.made == Made::Executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        }
        const fs::path program = std::string(c.program).starts_with("./")
            ? fs::path(c.program)
            : fs::path(folder.path()) / c.program;
        std::optional<std::string> found = engineHelperBeside(program);
        if (c.found)
            EXPECT_EQ(found, (fs::path(folder.path()) / *c.found).string());
        else
            EXPECT_EQ(found, std::nullopt);
    }
}

}
