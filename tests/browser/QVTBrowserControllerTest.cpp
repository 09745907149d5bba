#include "browser/CustomHTTPProtocol.h"
#include "browser/QVTBrowserController.h"
#include "platform/core/Base64.h"
#include "settings/QVTCertServices.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/StoreTestSupport.h"
#include "support/OpensslPeer.h"
#include "support/PythonLiteral.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <sstream>

namespace lorvane {
namespace {

using testing::pythonString;
using testing::runSubprocess;

Data keyOf(uint8_t first, size_t length = 32)
{
    Data key(length);
    for (size_t index = 0; index < length; ++index)
        key[index] = static_cast<uint8_t>(first + index * 7);
    return key;
}

// An exam's settings in memory, as a settings file leaves them.
class QVTBrowserControllerTest : public testing_support::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store().setUserDefaultsPrivate(true);
        store().storeQVTDictionary(Value::Dictionary {});
        QVTCertServices::sharedInstance().flushCachedCertificates();
    }

    void TearDown() override
    {
        CustomHTTPProtocol::installLayer(nullptr);
        CustomHTTPProtocol::setDelegate(nullptr);
        QVTCertServices::sharedInstance().flushCachedCertificates();
        StoreTest::TearDown();
    }

    void set(std::string_view name, Value value) { store().setSecureObject(std::move(value), prefixKey(name)); }
    void setKeys(const Data& examKey, const Data& configKey)
    {
        store().setSecureObject(Value(examKey), kBrowserExamKeyKey);
        store().setSecureObject(Value(configKey), kConfigKeyKey);
    }
};

// What Debian's Python makes of each (URL, key): the header values computed
// with hashlib from the URL's text, cut at a non-empty fragment by Python's
// own string handling.
std::vector<std::string> pythonRequestHashes(const std::vector<std::pair<std::string, Data>>& cases)
{
    std::ostringstream script;
    script << "import hashlib\n"
              "def h(url, key):\n"
              "    base, sep, fragment = url.partition('#')\n"
              "    text = base if fragment else url\n"
              "    print(hashlib.sha256((text + key[:32].hex()).encode('utf-8')).hexdigest())\n";
    for (const auto& [url, key] : cases)
        script << "h(" << pythonString(url) << ", " << testing::pythonLiteral(Value(key)) << ")\n";
    const testing::SubprocessResult result = runSubprocess({ "/usr/bin/python3", "-c", script.str() });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> lines;
    std::istringstream output(result.output);
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(QVTBrowserControllerTest, RequestHashesMatchPythonsForFragmentsQueriesAndNonAsciiLetters)
{
    struct Case {
        const char* name;
        std::string url;
        Data key;
    };
    const Data key = keyOf(0);
    const Case cases[] = {
        { "plain", "https://exam.example.org/a?b=1", key },
        { "fragment cut", "https://exam.example.org/a?b=1#q1", key },
        { "bare trailing hash kept", "https://exam.example.org/a?b=1#", key },
        { "fragment with a second hash", "https://exam.test/p#a#b", key },
        { "query only", "https://exam.test/?x=%20y&z=%C3%A4", key },
        { "no path", "https://exam.test", key },
        { "non-ASCII path", "https://exam.test/pr\xC3\xBC" "fung/\xE8\xA9\xA6\xE9\xA8\x93", key },
        { "non-ASCII fragment", "https://exam.test/a#\xC3\xA4\xF0\x9F\x98\x80", key },
        { "longer key: first 32 bytes", "https://exam.test/", keyOf(9, 48) },
        { "another key", "https://exam.test/", keyOf(200) },
    };
    std::vector<std::pair<std::string, Data>> inputs;
    for (const Case& c : cases)
        inputs.emplace_back(c.url, c.key);
    const std::vector<std::string> expected = pythonRequestHashes(inputs);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        const std::optional<std::string> value = QVTBrowserController::requestHash(cases[index].url, cases[index].key);
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, expected[index]);
    }
    // A value checked by hand with sha256sum: key bytes 00 to 1f.
    Data counting(32);
    for (size_t index = 0; index < counting.size(); ++index)
        counting[index] = static_cast<uint8_t>(index);
    EXPECT_EQ(QVTBrowserController::requestHash("https://exam.example.org/a?b=1", counting),
        "a5359e814d482790a5edd245b18ed143ff8741f42435e6349220008d57580359");
}

TEST_F(QVTBrowserControllerTest, TheHeadersUseTheStoredKeysEachOnItsOwnHeaderAndFollowAReset)
{
    setKeys(keyOf(1), keyOf(2));
    QVTBrowserController controller;
    HttpHeaders headers;
    ASSERT_TRUE(headers.set("x-tarnwick-requesthash", "forged"));
    controller.addRequestHashHeaders("https://exam.test/q#part", headers);
    EXPECT_EQ(headers.fields().size(), 2u);
    EXPECT_EQ(headers.value(QVTBrowserController::kRequestHashHeader),
        QVTBrowserController::requestHash("https://exam.test/q", keyOf(1)));
    EXPECT_EQ(headers.value(QVTBrowserController::kConfigKeyHashHeader),
        QVTBrowserController::requestHash("https://exam.test/q", keyOf(2)));

    // A new configuration key changes only its own header, once the cache is reset.
    setKeys(keyOf(1), keyOf(3));
    HttpHeaders again;
    controller.addRequestHashHeaders("https://exam.test/q", again);
    EXPECT_EQ(again, headers) << "the cached keys stay until reset";
    controller.setBrowserExamKey(std::nullopt);
    controller.setConfigKey(std::nullopt);
    HttpHeaders afterReset;
    controller.addRequestHashHeaders("https://exam.test/q", afterReset);
    EXPECT_EQ(afterReset.value(QVTBrowserController::kRequestHashHeader),
        headers.value(QVTBrowserController::kRequestHashHeader));
    EXPECT_EQ(afterReset.value(QVTBrowserController::kConfigKeyHashHeader),
        QVTBrowserController::requestHash("https://exam.test/q", keyOf(3)));
}

TEST_F(QVTBrowserControllerTest, AnAbsentOrShortKeySendsNoHeaderOfItsOwnAndSaysSo)
{
    store().setSecureObject(Value(keyOf(1, 31)), kBrowserExamKeyKey);
    QVTBrowserController controller;
    HttpHeaders headers;
    controller.addRequestHashHeaders("https://exam.test/", headers);
    EXPECT_TRUE(headers.empty());
    EXPECT_EQ(countLogged("X-Tarnwick-RequestHash not sent: the key is shorter than 32 bytes"), 1u);
    EXPECT_EQ(countLogged("X-Tarnwick-ConfigKeyHash not sent: the key is not in the settings"), 1u);

    store().setSecureObject(Value(keyOf(4)), kConfigKeyKey);
    controller.addRequestHashHeaders("https://exam.test/", headers);
    EXPECT_FALSE(headers.contains(QVTBrowserController::kRequestHashHeader));
    EXPECT_TRUE(headers.contains(QVTBrowserController::kConfigKeyHashHeader));
    EXPECT_FALSE(QVTBrowserController::requestHash("https://exam.test/", Data()));
}

TEST_F(QVTBrowserControllerTest, TheDefaultAgentTakesTheWebKitTokenOrTheFixedOne)
{
    struct Case {
        const char* agent;
        const char* token;
    };
    const Case cases[] = {
        { "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "605.1.15" },
        { "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko) Chrome/102.0", "537.36" },
        { "Mozilla/5.0 (X11)", "605.1.15" },
        { "Mozilla/5.0 AppleWebKit/", "605.1.15" },
        { "Mozilla/5.0 AppleWebKit/ 612.1 more", "612.1" },
        { "Mozilla/5.0 AppleWebKit/\n 612.2\n", "612.2" },
        { "AppleWebKit/1.0 AppleWebKit/2.0", "1.0" },
        { "", "605.1.15" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent);
        QVTBrowserController controller;
        const std::string expected = std::string(c.agent) + " Version/11.1.2 Safari/" + c.token;
        EXPECT_EQ(controller.createQVTUserAgentFromDefaultAgent(c.agent), expected);
        EXPECT_EQ(MyGlobals::sharedMyGlobals().defaultUserAgent(), expected);
    }
}

TEST_F(QVTBrowserControllerTest, TheWebViewsAgentFollowsEveryCombinationOfTheAgentSettings)
{
    const std::string version = MyGlobals::sharedMyGlobals().infoValueForKey("CFBundleShortVersionString").value();
    struct Case {
        const char* name;
        std::optional<std::string> defaultAgent;
        int64_t browserUserAgentMac;
        const char* custom;
        const char* suffix;
        std::string expected;
    };
    const std::string agent = "Mozilla/5.0 AppleWebKit/605.1.15 Version/11.1.2 Safari/605.1.15";
    const Case cases[] = {
        { "default agent, no suffix", agent, 0, "", "", agent + " QVT/" + version },
        { "default agent, suffix", agent, 0, "Custom/1", "ExamClient/2", agent + " QVT/" + version + " ExamClient/2" },
        { "default agent, suffix trimmed", agent, 0, "", " \t ExamClient/2 \t", agent + " QVT/" + version + " ExamClient/2" },
        { "default agent, blanks only", agent, 0, "", "   ", agent + " QVT/" + version },
        { "custom agent", agent, 1, "Custom/1", "", "Custom/1 QVT/" + version },
        { "custom agent, suffix", agent, 1, "Custom/1", "S/3", "Custom/1 QVT/" + version + " S/3" },
        { "custom agent for any value but 0", agent, 2, "Custom/1", "", "Custom/1 QVT/" + version },
        { "custom agent empty", agent, 1, "", "S/3", " QVT/" + version + " S/3" },
        { "no default agent built yet", std::nullopt, 0, "", "", " QVT/" + version },
        { "no default agent, custom", std::nullopt, 1, "Custom/1", "", "Custom/1 QVT/" + version },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MyGlobals::sharedMyGlobals().setDefaultUserAgent(c.defaultAgent);
        set("browserUserAgentMac", Value(c.browserUserAgentMac));
        set("browserUserAgentMacCustom", Value(c.custom));
        set("browserUserAgent", Value(c.suffix));
        EXPECT_EQ(QVTBrowserController::customUserAgent(), c.expected);
    }
}

TEST_F(QVTBrowserControllerTest, ReconfiguringFollowsTheQuitPasswordTheSwitchAndTheLinkPattern)
{
    struct Case {
        const char* name;
        bool examSettings;
        const char* quitPassword;
        bool allow;
        const char* pattern;
        const char* url;
        bool allowed;
    };
    const char* link = "qvts://exam.test/config/exam1.qvt";
    const Case cases[] = {
        { "client settings", false, "", false, "", link, true },
        { "exam settings, switch off", true, "", false, "", link, false },
        { "exam settings, switch on", true, "", true, "", link, true },
        { "quit password, switch off", true, "ab12", false, "*", link, false },
        { "quit password, switch on, pattern matches", true, "ab12", true, "qvts://exam.test/*", link, true },
        { "quit password, switch on, no match", true, "ab12", true, "qvts://other.test/*", link, false },
        { "quit password, whole string", true, "ab12", true, "qvts://exam.test/config", link, false },
        { "quit password, ? is one character", true, "ab12", true, "qvts://exam.test/config/exam?.qvt", link, true },
        { "quit password, case-sensitive", true, "ab12", true, "QVTS://exam.test/*", link, false },
        { "quit password, empty pattern", true, "ab12", true, "", link, false },
        { "wildcard host", true, "ab12", true, "qvts://*.test/*", "qvts://a.b.test/x.qvt", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().setUserDefaultsPrivate(c.examSettings);
        set("hashedQuitPassword", Value(c.quitPassword));
        set("examSessionReconfigureAllow", Value(c.allow));
        set("examSessionReconfigureConfigURL", Value(c.pattern));
        EXPECT_EQ(QVTBrowserController().isReconfiguringAllowedFromURL(c.url), c.allowed);
    }
}

// An interception layer that records how it is switched.
class RecordingLayer final : public CustomHTTPProtocol::Layer {
public:
    bool start() override
    {
        events.push_back("start");
        delegate = CustomHTTPProtocol::delegate();
        return starts;
    }
    void stop() override { events.push_back("stop"); }
    QNSURLSessionDemux* demux() override { return nullptr; }

    bool starts = true;
    std::vector<std::string> events;
    CustomHTTPProtocolDelegate* delegate = nullptr;
};

TEST_F(QVTBrowserControllerTest, TheInterceptionLayerIsRegisteredExactlyWhenTheSettingsPinOrEmbedCertificates)
{
    RecordingLayer layer;
    CustomHTTPProtocol::installLayer(&layer);
    QVTBrowserController controller;

    controller.conditionallyInitCustomHTTPProtocol();
    EXPECT_FALSE(controller.usingCustomURLProtocol());
    EXPECT_FALSE(CustomHTTPProtocol::isRegistered());
    EXPECT_EQ(layer.delegate, nullptr);

    set("pinEmbeddedCertificates", Value(true));
    controller.conditionallyInitCustomHTTPProtocol();
    EXPECT_TRUE(controller.usingCustomURLProtocol());
    EXPECT_TRUE(CustomHTTPProtocol::isRegistered());
    EXPECT_EQ(layer.delegate, static_cast<CustomHTTPProtocolDelegate*>(&controller));

    // One embedded TLS certificate is enough, found again at the reset.
    set("pinEmbeddedCertificates", Value(false));
    controller.conditionallyInitCustomHTTPProtocol();
    EXPECT_FALSE(controller.usingCustomURLProtocol());
    testing_support::OpensslPeer peer;
    ASSERT_TRUE(peer.makeSelfSigned("server", "/CN=exam.test", { "extendedKeyUsage=serverAuth" })) << peer.lastFailure();
    set("embeddedCertificates",
        Value(Value::Array { Value(Value::Dictionary { { "type", Value(0) }, { "name", Value("exam.test") },
            { "certificateDataBase64", Value(base64::encode(peer.read("server.der"))) } }) }));
    controller.conditionallyInitCustomHTTPProtocol();
    EXPECT_TRUE(controller.usingCustomURLProtocol());
    EXPECT_EQ(layer.events, std::vector<std::string>({ "start", "stop", "start" }));

    // Stopping leaves the delegate as it was.
    set("embeddedCertificates", Value(Value::Array {}));
    controller.conditionallyInitCustomHTTPProtocol();
    EXPECT_FALSE(controller.usingCustomURLProtocol());
    EXPECT_EQ(CustomHTTPProtocol::delegate(), static_cast<CustomHTTPProtocolDelegate*>(&controller));
}

// New settings reset the controller in place, to what a new one would be.
TEST_F(QVTBrowserControllerTest, AResetForNewSettingsStartsOverAsANewControllerWould)
{
    RecordingLayer layer;
    CustomHTTPProtocol::installLayer(&layer);
    setKeys(keyOf(1), keyOf(2));
    QVTBrowserController controller;
    set("pinEmbeddedCertificates", Value(true));
    controller.conditionallyInitCustomHTTPProtocol();
    ASSERT_TRUE(controller.usingCustomURLProtocol());
    controller.setBrowserExamKey(keyOf(7));

    setKeys(keyOf(3), keyOf(4));
    controller.resetForNewSettings();
    EXPECT_EQ(controller.browserExamKey(), keyOf(3));
    EXPECT_EQ(controller.configKey(), keyOf(4));
    EXPECT_FALSE(controller.usingCustomURLProtocol());
    EXPECT_EQ(CustomHTTPProtocol::delegate(), nullptr) << "the interception layer is no longer delegated to it";
    EXPECT_TRUE(controller.authorizedHosts().empty());

    // As a new one, it takes the layer on again for settings that want it.
    controller.conditionallyInitCustomHTTPProtocol();
    EXPECT_TRUE(controller.usingCustomURLProtocol());
    EXPECT_EQ(CustomHTTPProtocol::delegate(), static_cast<CustomHTTPProtocolDelegate*>(&controller));
    CustomHTTPProtocol::installLayer(nullptr);
}

TEST_F(QVTBrowserControllerTest, WithoutAnInterceptionLayerTheSettingsThatWantOneAreNotReportedAsMet)
{
    RecordingLayer refusing;
    refusing.starts = false;
    set("pinEmbeddedCertificates", Value(true));
    QVTBrowserController controller;
    controller.conditionallyInitCustomHTTPProtocol();
    EXPECT_FALSE(controller.usingCustomURLProtocol());
    EXPECT_TRUE(controller.customURLProtocolUnavailable());
    EXPECT_EQ(countLogged("the HTTPS interception layer could not be registered"), 1u);

    CustomHTTPProtocol::installLayer(&refusing);
    controller.conditionallyInitCustomHTTPProtocol();
    EXPECT_FALSE(controller.usingCustomURLProtocol());
    EXPECT_TRUE(controller.customURLProtocolUnavailable());
    EXPECT_FALSE(CustomHTTPProtocol::isRegistered());

    // Settings that want no layer miss nothing.
    set("pinEmbeddedCertificates", Value(false));
    controller.conditionallyInitCustomHTTPProtocol();
    EXPECT_FALSE(controller.customURLProtocolUnavailable());
    CustomHTTPProtocol::installLayer(nullptr);
}

TEST_F(QVTBrowserControllerTest, AMainPageCertificateTheEngineRefusedIsRefused)
{
    QVTBrowserController controller;
    const ServerTrustChallenge challenge { "self-signed.test", 8443, {}, false };
    EXPECT_EQ(controller.decideMainPageCertificateError("https://self-signed.test:8443/", challenge),
        ServerTrustDecision::Refuse);
    EXPECT_EQ(countLogged("Refused the certificate of self-signed.test (port 8443)"), 1u);
}

}
}
