#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/DesktopWebScripts.h"
#include "platform/desktop/DesktopWebSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
    const QByteArray saved = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--first");
    EngineCommandLine commandLine("lorvane");
    commandLine.appendSwitch("enable-media-stream");
    commandLine.appendSwitch("ignore-certificate-errors");
    commandLine.appendSwitchWithValue("auto-select-desktop-capture-source", "Entire screen");
    commandLine.appendSwitchWithValue("log-level", "0");
    appendEngineSwitches(commandLine);
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--first --enable-media-stream --log-level=0");
    EXPECT_EQ(logged.size(), 2u);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", saved);
    desktoplog::setHandler(nullptr);
    desktoplog::resetForTesting();
}

}
