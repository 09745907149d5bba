#include "platform/web/EngineCommandLine.h"
#include "platform/web/HttpHeaders.h"
#include "platform/web/LoadError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorvane {
namespace {

TEST(HttpHeadersTest, SettingAFieldReplacesItWhereItStoodWhateverTheCase)
{
    HttpHeaders headers;
    ASSERT_TRUE(headers.set("Accept", "*/*"));
    ASSERT_TRUE(headers.set("X-Tarnwick-RequestHash", "old"));
    ASSERT_TRUE(headers.set("Cookie", "a=1"));
    ASSERT_TRUE(headers.set("x-tarnwick-requesthash", "new"));

    const std::vector<HttpHeaders::Field> expected { { "Accept", "*/*" }, { "x-tarnwick-requesthash", "new" },
        { "Cookie", "a=1" } };
    EXPECT_EQ(headers.fields(), expected);
    EXPECT_EQ(headers.value("X-TARNWICK-REQUESTHASH"), "new");
    EXPECT_FALSE(headers.value("Accept-Language").has_value());
}

TEST(HttpHeadersTest, FieldsThatWouldSplitTheHeaderAreRefused)
{
    struct Case {
        const char* name;
        std::string field;
        std::string value;
    } const kCases[] = {
        { "empty name", "", "x" },
        { "blank in name", "X Hash", "x" },
        { "colon in name", "X-Hash:", "x" },
        { "line feed in value", "X-Hash", "a\nInjected: 1" },
        { "carriage return in value", "X-Hash", "a\rb" },
        { "NUL in value", "X-Hash", std::string("a\0b", 3) },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpHeaders headers;
        ASSERT_TRUE(headers.set("X-Hash", "before"));
        EXPECT_FALSE(headers.set(c.field, c.value));
        EXPECT_EQ(headers.fields(), std::vector<HttpHeaders::Field>({ { "X-Hash", "before" } }));
    }
}

TEST(LoadErrorTest, ThePlatformsCodesMapToTheirKindsAndBack)
{
    struct Case {
        std::string_view domain;
        int64_t code;
        LoadErrorKind kind;
    } const kCases[] = {
        { kURLErrorDomain, -999, LoadErrorKind::Cancelled },
        { kURLErrorDomain, -1003, LoadErrorKind::HostNotFound },
        { kURLErrorDomain, -1007, LoadErrorKind::TooManyRedirects },
        { kURLErrorDomain, -1012, LoadErrorKind::UserCancelledAuthentication },
        { kURLErrorDomain, -1202, LoadErrorKind::ServerCertificateUntrusted },
        { kWebKitErrorDomain, 100, LoadErrorKind::CannotShowMIMEType },
        { kWebKitErrorDomain, 102, LoadErrorKind::FrameLoadInterrupted },
        { kWebKitErrorDomain, 204, LoadErrorKind::PlugInWillHandleLoad },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.code));
        EXPECT_EQ(loadErrorKindFor(c.domain, c.code), c.kind);
        const LoadError made = LoadError::make(c.kind, "https://h.test/");
        EXPECT_EQ(made.domain, c.domain);
        EXPECT_EQ(made.code, c.code);
        EXPECT_EQ(made.failingURL, "https://h.test/");
        EXPECT_FALSE(made.localizedDescription.empty());
    }
}

TEST(LoadErrorTest, CodesOfAnotherDomainOrUnknownCodesAreOther)
{
    struct Case {
        const char* name;
        std::string_view domain;
        int64_t code;
        LoadErrorKind kind;
    } const kCases[] = {
        { "engine code in the URL domain", kURLErrorDomain, 102, LoadErrorKind::Other },
        { "URL code in the engine domain", kWebKitErrorDomain, -999, LoadErrorKind::Other },
        { "unknown URL code", kURLErrorDomain, -1, LoadErrorKind::Other },
        { "other certificate codes", kURLErrorDomain, -1201, LoadErrorKind::ServerCertificateUntrusted },
        { "client certificate rejected", kURLErrorDomain, -1205, LoadErrorKind::ServerCertificateUntrusted },
        { "beyond the certificate codes", kURLErrorDomain, -1207, LoadErrorKind::Other },
        { "another domain", "lorvane.file", -999, LoadErrorKind::Other },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadErrorKindFor(c.domain, c.code), c.kind);
    }
}

TEST(EngineCommandLineTest, SwitchesKeepTheirOrderAndTheLastOfANameCounts)
{
    EngineCommandLine commandLine("lorvane");
    commandLine.appendSwitch("enable-media-stream");
    commandLine.appendSwitchWithValue("auto-select-desktop-capture-source", "Entire screen");
    commandLine.appendSwitchWithValue("log-level", "3");
    commandLine.appendSwitchWithValue("log-level", "0");

    EXPECT_EQ(commandLine.commandLineString(),
        "lorvane --enable-media-stream --auto-select-desktop-capture-source=Entire screen --log-level=3 --log-level=0");
    EXPECT_EQ(commandLine.switchValue("log-level"), "0");
    EXPECT_EQ(commandLine.switchValue("enable-media-stream"), "");
    EXPECT_FALSE(commandLine.hasSwitch("disable-web-security"));
    EXPECT_EQ(commandLine.processType(), "");
}

TEST(EngineCommandLineTest, ArgumentsAreReadIntoProgramSwitchesAndArguments)
{
    const EngineCommandLine commandLine = EngineCommandLine::fromArguments(
        { "/usr/bin/lorvane", "--type=renderer", "--lang=en", "--no-sandbox", "page.html", "--", "--not-a-switch" });

    EXPECT_EQ(commandLine.program(), "/usr/bin/lorvane");
    EXPECT_EQ(commandLine.processType(), "renderer");
    const std::vector<EngineCommandLine::Switch> expected { { "type", "renderer" }, { "lang", "en" },
        { "no-sandbox", std::nullopt } };
    EXPECT_EQ(commandLine.switches(), expected);
    EXPECT_EQ(commandLine.arguments(), std::vector<std::string>({ "page.html", "--not-a-switch" }));
    EXPECT_EQ(EngineCommandLine::fromArguments({}).commandLineString(), "");
}

}
}
