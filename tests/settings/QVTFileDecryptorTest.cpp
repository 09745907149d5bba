#include "settings/QVTFileDecryptor.h"
#include "StoreTestSupport.h"
#include "support/VectorFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {
namespace {

const std::string kLinkFile = LORVANE_FIXTURES_DIR "/launch-links/launch-links.txt";
constexpr const char* kAliasKey = "org_tarnwick_QVT_tenantAlias";
constexpr const char* kUidKey = "org_tarnwick_QVT_assessmentUid";

class QVTFileDecryptorTest : public testing_support::StoreTest {
protected:
    // The store as the program has it when links arrive: defaults applied, a local key made.
    void SetUp() override
    {
        StoreTest::SetUp();
        (void)store().setQVTDefaults();
    }

    std::optional<std::string> decode(const std::string& linkText)
    {
        std::optional<URL> url = URL::parse(linkText);
        EXPECT_TRUE(url) << "not a URL: " << linkText.substr(0, 80);
        if (!url)
            return std::nullopt;
        return QVTFileDecryptor().getTestUrl(*url);
    }

    void forgetIdentifiers()
    {
        store().setSecureString(std::nullopt, kAliasKey);
        store().setSecureString(std::nullopt, kUidKey);
    }

    // Starts a new case: later counts see only what is logged from now on.
    void markLog() { mark_ = logged().size(); }

    // How many messages logged since markLog() contain `text`.
    size_t countLoggedSinceMark(const std::string& text)
    {
        auto texts = logged();
        return static_cast<size_t>(std::count_if(texts.begin() + static_cast<ptrdiff_t>(mark_), texts.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    static std::optional<std::string> field(const testing::TestVector& vector, const std::string& key)
    {
        return vector.has(key) ? std::optional<std::string>(vector.text(key)) : std::nullopt;
    }

    static std::vector<testing::TestVector> vectors(const std::string& section)
    {
        std::vector<testing::TestVector> found;
        for (auto& vector : testing::readVectorFile(kLinkFile)) {
            if (vector.section == section)
                found.push_back(std::move(vector));
        }
        return found;
    }

    size_t mark_ = 0;
};

TEST_F(QVTFileDecryptorTest, LinksMadeByPeersGiveTheirStartUrlAndSessionIdentifiers)
{
    const auto links = vectors("decodes");
    ASSERT_GE(links.size(), 20u);
    for (const auto& link : links) {
        SCOPED_TRACE(link.text("Name"));
        forgetIdentifiers();
        markLog();
        EXPECT_EQ(decode(link.text("Link")), link.text("StartURL"));
        EXPECT_EQ(store().secureStringForKey(kAliasKey), field(link, "TenantAlias"));
        EXPECT_EQ(store().secureStringForKey(kUidKey), field(link, "AssessmentUid"));
        if (link.has("Logged"))
            EXPECT_EQ(countLoggedSinceMark(link.text("Logged")), 1u) << allLogged();
        EXPECT_EQ(countLoggedSinceMark("Launch link ignored"), 0u) << allLogged();
        EXPECT_EQ(countLoggedSinceMark("assessmentURL: " + link.text("StartURL")), 1u) << allLogged();
    }
}

TEST_F(QVTFileDecryptorTest, LinksBrokenAtAnyLayerGiveNothingAndStoreNothing)
{
    const auto links = vectors("refused");
    ASSERT_GE(links.size(), 25u);
    store().setSecureString("earlier-alias", kAliasKey);
    store().setSecureString("earlier-uid", kUidKey);
    for (const auto& link : links) {
        SCOPED_TRACE(link.text("Name"));
        markLog();
        EXPECT_EQ(decode(link.text("Link")), std::nullopt);
        EXPECT_EQ(countLoggedSinceMark("Launch link ignored: "), 1u) << allLogged();
        EXPECT_EQ(countLoggedSinceMark(link.text("Logged")), 1u) << allLogged();
        EXPECT_EQ(countLoggedSinceMark("Captured"), 0u) << allLogged();
    }
    EXPECT_EQ(store().secureStringForKey(kAliasKey), "earlier-alias");
    EXPECT_EQ(store().secureStringForKey(kUidKey), "earlier-uid");
}

TEST_F(QVTFileDecryptorTest, HugeLinksAreRefusedBeforeDecoding)
{
    EXPECT_EQ(decode("qvtx:" + std::string(2 * 1024 * 1024, 'A')), std::nullopt);
    EXPECT_EQ(countLoggedSinceMark("Launch link ignored: the link is too long"), 1u) << allLogged();
}

TEST_F(QVTFileDecryptorTest, DecryptsWithTheBuiltInKeyAndKeepsFiller)
{
    // openssl enc -des-cbc -nopad -K 746f767269736b61 -iv 5d2e7b19c4a80f63 of "abcdefgh" "        "
    Data ciphertext;
    ASSERT_TRUE(parseHex("8adb79c74c34f866", ciphertext));
    EXPECT_EQ(QVTFileDecryptor().decryptData(ciphertext), toData("abcdefgh"));

    EXPECT_EQ(QVTFileDecryptor().decryptData(Data {}), Data {});
    for (size_t length : { 1u, 7u, 9u, 15u }) {
        SCOPED_TRACE(length);
        EXPECT_EQ(QVTFileDecryptor().decryptData(Data(length, 0x41)), std::nullopt);
    }
}

TEST_F(QVTFileDecryptorTest, ForgettingTheSessionIdentifiersRemovesBoth)
{
    store().setSecureString("earlier-alias", kAliasKey);
    store().setSecureString("earlier-uid", kUidKey);
    markLog();
    QVTFileDecryptor::forgetSessionIdentifiers();
    EXPECT_EQ(store().secureStringForKey(kAliasKey), std::nullopt);
    EXPECT_EQ(store().secureStringForKey(kUidKey), std::nullopt);
    EXPECT_EQ(countLoggedSinceMark("of an earlier launch link forgotten"), 2u) << allLogged();
    EXPECT_FALSE(store().dictionaryRepresentationQVT().contains("tenantAlias"));

    // Nothing to forget: nothing is written or logged.
    markLog();
    QVTFileDecryptor::forgetSessionIdentifiers();
    EXPECT_EQ(countLoggedSinceMark("forgotten"), 0u);
}

TEST_F(QVTFileDecryptorTest, SessionParametersThatAreNoIdentifiersChangeNothing)
{
    struct Case {
        const char* name;
        std::string parameters;
        const char* logged; // nullptr: nothing logged about the parameters
    } kCases[] = {
        { "empty", "", nullptr },
        { "not Base64", "start.html", "are not base64" },
        { "Base64 with a blank", "e30= ", "are not base64" },
        { "Base64 of no JSON", "aGVsbG8=", "are not a JSON object" },
        { "Base64 of a JSON text", "InRleHQi", "are not a JSON object" },
        { "Base64 of an empty object", "e30=", nullptr },
    };
    store().setSecureString("earlier-alias", kAliasKey);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        markLog();
        QVTFileDecryptor().captureSessionIdentifiersFromParameters(c.parameters);
        EXPECT_EQ(store().secureStringForKey(kAliasKey), "earlier-alias");
        EXPECT_EQ(store().secureStringForKey(kUidKey), std::nullopt);
        EXPECT_EQ(countLoggedSinceMark("Assessment URL parameters"), c.logged ? 1u : 0u) << allLogged();
        if (c.logged)
            EXPECT_EQ(countLoggedSinceMark(c.logged), 1u) << allLogged();
    }
}

}
}
