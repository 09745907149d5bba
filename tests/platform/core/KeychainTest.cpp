#include "platform/core/Keychain.h"

#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lorvane {
namespace {

using namespace keychain;

KeychainItem genericItem(std::string account, std::string service, std::string value)
{
    return KeychainItem { std::string(kClassGenericPassword),
        { { std::string(kAttributeAccount), Value(account) }, { std::string(kAttributeService), Value(service) },
            { std::string(kAttributeGeneric), Value(account) }, { std::string(kAttributeInvisible), Value(true) } },
        SecureData(value.begin(), value.end()) };
}

KeychainQuery accountQuery(std::string account)
{
    return KeychainQuery { std::string(kClassGenericPassword), { { std::string(kAttributeAccount), Value(account) } } };
}

std::string valueText(const KeychainItem& item) { return std::string(item.valueData.begin(), item.valueData.end()); }

uint32_t modeOf(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "keychain-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        folder_ = root_ / "store";
    }
    void TearDown() override
    {
        Paths::clearRootForTesting();
        std::filesystem::remove_all(root_);
    }

    std::unique_ptr<Keychain> makeStore()
    {
        auto store = std::make_unique<Keychain>(folder_.string());
        store->installProblemReporterIfNone([this](const Error& error) { problems_.push_back(error); });
        return store;
    }

    void writeFile(const std::string& contents)
    {
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "items.plist", std::ios::binary) << contents;
    }

    std::filesystem::path root_;
    std::filesystem::path folder_;
    std::vector<Error> problems_;
};

TEST_F(KeychainTest, AddFindUpdateRemoveWithTheirStatusCodes)
{
    auto store = makeStore();
    Error error;
    KeychainItem found;
    EXPECT_EQ(store->copyFirstMatching(accountQuery("a"), &found, &error), KeychainStatus::ItemNotFound);
    EXPECT_EQ(error.domain, kKeychainErrorDomain);
    EXPECT_EQ(error.code, -25300);

    ASSERT_EQ(store->add(genericItem("a", "svc", "one"), nullptr), KeychainStatus::Success);
    EXPECT_EQ(store->add(genericItem("a", "svc", "two"), &error), KeychainStatus::DuplicateItem);
    EXPECT_EQ(error.code, -25299);
    // Another service makes another item.
    ASSERT_EQ(store->add(genericItem("a", "other", "three"), nullptr), KeychainStatus::Success);

    ASSERT_EQ(store->copyFirstMatching(accountQuery("a"), &found, nullptr), KeychainStatus::Success);
    EXPECT_EQ(valueText(found), "one");
    EXPECT_TRUE(found.attributes.at(std::string(kAttributeInvisible)).asBoolean());

    std::vector<KeychainItem> all;
    ASSERT_EQ(store->copyAllMatching(accountQuery("a"), &all, nullptr), KeychainStatus::Success);
    ASSERT_EQ(all.size(), 2u);

    KeychainQuery svc = accountQuery("a");
    svc.attributes.emplace(std::string(kAttributeService), Value("svc"));
    const std::string updated = "new";
    ASSERT_EQ(store->updateValue(svc, std::span(reinterpret_cast<const uint8_t*>(updated.data()), updated.size()),
                  nullptr),
        KeychainStatus::Success);
    ASSERT_EQ(store->copyFirstMatching(svc, &found, nullptr), KeychainStatus::Success);
    EXPECT_EQ(valueText(found), "new");
    EXPECT_EQ(store->updateValue(accountQuery("b"), {}, &error), KeychainStatus::ItemNotFound);

    ASSERT_EQ(store->remove(svc, nullptr), KeychainStatus::Success);
    ASSERT_EQ(store->copyAllMatching(accountQuery("a"), &all, nullptr), KeychainStatus::Success);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(valueText(all[0]), "three");
    EXPECT_EQ(store->remove(svc, &error), KeychainStatus::ItemNotFound);
    EXPECT_TRUE(problems_.empty());
}

TEST_F(KeychainTest, UniquenessFollowsTheClassesPrimaryAttributes)
{
    auto store = makeStore();
    auto internet = [](std::string server, std::string account, std::optional<bool> sync) {
        KeychainItem item { std::string(kClassInternetPassword),
            { { std::string(kAttributeServer), Value(server) }, { std::string(kAttributeAccount), Value(account) } },
            SecureData { 1 } };
        if (sync)
            item.attributes.emplace(std::string(kAttributeSynchronizable), Value(*sync));
        return item;
    };
    ASSERT_EQ(store->add(internet("s", "a", std::nullopt), nullptr), KeychainStatus::Success);
    // A missing synchronizable flag is false.
    EXPECT_EQ(store->add(internet("s", "a", false), nullptr), KeychainStatus::DuplicateItem);
    EXPECT_EQ(store->add(internet("s", "a", true), nullptr), KeychainStatus::Success);
    EXPECT_EQ(store->add(internet("t", "a", false), nullptr), KeychainStatus::Success);
    // The generic attribute is no primary attribute of generic passwords.
    KeychainItem first = genericItem("acct", "svc", "1");
    KeychainItem second = genericItem("acct", "svc", "2");
    second.attributes[std::string(kAttributeGeneric)] = Value("different");
    ASSERT_EQ(store->add(first, nullptr), KeychainStatus::Success);
    EXPECT_EQ(store->add(second, nullptr), KeychainStatus::DuplicateItem);

    KeychainItem unknown { "keyPair", {}, {} };
    Error error;
    EXPECT_EQ(store->add(unknown, &error), KeychainStatus::Param);
    EXPECT_EQ(error.code, -50);
}

KeychainItem certificateItem(uint8_t issuer, uint8_t serial, uint8_t keyHash)
{
    return KeychainItem { std::string(kClassCertificate),
        { { std::string(kAttributeIssuer), Value(Data { issuer }) },
            { std::string(kAttributeSerialNumber), Value(Data { serial }) },
            { std::string(kAttributePublicKeyHash), Value(Data { keyHash }) } },
        SecureData { 0x30, serial } };
}

KeychainItem privateKeyItem(uint8_t keyHash)
{
    return KeychainItem { std::string(kClassPrivateKey),
        { { std::string(kAttributeApplicationLabel), Value(Data { keyHash }) } }, SecureData { 0x30, keyHash } };
}

KeychainQuery dataQuery(std::string_view itemClass, std::string_view attribute, uint8_t byte)
{
    return KeychainQuery { std::string(itemClass), { { std::string(attribute), Value(Data { byte }) } } };
}

TEST_F(KeychainTest, CertificatesAreUniqueByIssuerAndSerialAndKeysByTheirLabel)
{
    auto store = makeStore();
    ASSERT_EQ(store->add(certificateItem(1, 1, 9), nullptr), KeychainStatus::Success);
    EXPECT_EQ(store->add(certificateItem(1, 1, 8), nullptr), KeychainStatus::DuplicateItem);
    // A renewed certificate (new serial) may carry the same key.
    EXPECT_EQ(store->add(certificateItem(1, 2, 9), nullptr), KeychainStatus::Success);
    EXPECT_EQ(store->add(certificateItem(2, 1, 9), nullptr), KeychainStatus::Success);
    ASSERT_EQ(store->add(privateKeyItem(9), nullptr), KeychainStatus::Success);
    EXPECT_EQ(store->add(privateKeyItem(9), nullptr), KeychainStatus::DuplicateItem);

    std::vector<KeychainItem> found;
    ASSERT_EQ(store->copyAllMatching(dataQuery(kClassCertificate, kAttributePublicKeyHash, 9), &found, nullptr),
        KeychainStatus::Success);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].valueData, (SecureData { 0x30, 2 })) << "items come back in the order they were added";
}

TEST_F(KeychainTest, ABatchIsAddedWholeOrNotAtAll)
{
    auto store = makeStore();
    ASSERT_EQ(store->add(privateKeyItem(7), nullptr), KeychainStatus::Success);

    struct Case {
        const char* name;
        std::vector<KeychainItem> batch;
        KeychainStatus status;
    } cases[] = {
        { "one item duplicates a stored one", { certificateItem(1, 1, 7), privateKeyItem(7) },
            KeychainStatus::DuplicateItem },
        { "two items duplicate each other", { certificateItem(1, 1, 5), certificateItem(1, 1, 6) },
            KeychainStatus::DuplicateItem },
        { "one item of an unknown class", { certificateItem(1, 1, 5), KeychainItem { "keyPair", {}, {} } },
            KeychainStatus::Param },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store->addItems(c.batch, nullptr), c.status);
        EXPECT_EQ(store->copyFirstMatching({ std::string(kClassCertificate), {} }, nullptr, nullptr),
            KeychainStatus::ItemNotFound);
    }

    std::vector<KeychainItem> identity { certificateItem(1, 1, 5), privateKeyItem(5) };
    ASSERT_EQ(store->addItems(identity, nullptr), KeychainStatus::Success);
    EXPECT_EQ(store->copyFirstMatching(dataQuery(kClassPrivateKey, kAttributeApplicationLabel, 5), nullptr, nullptr),
        KeychainStatus::Success);
}

TEST_F(KeychainTest, RemovingSeveralQueriesIsOneChange)
{
    auto store = makeStore();
    std::vector<KeychainItem> items { certificateItem(1, 1, 5), privateKeyItem(5), privateKeyItem(6) };
    ASSERT_EQ(store->addItems(items, nullptr), KeychainStatus::Success);

    std::vector<KeychainQuery> identity { dataQuery(kClassCertificate, kAttributePublicKeyHash, 5),
        dataQuery(kClassPrivateKey, kAttributeApplicationLabel, 5) };
    ASSERT_EQ(store->removeItems(identity, nullptr), KeychainStatus::Success);
    std::vector<KeychainItem> left;
    ASSERT_EQ(store->copyAllMatching({ std::string(kClassPrivateKey), {} }, &left, nullptr), KeychainStatus::Success);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].valueData, (SecureData { 0x30, 6 }));
    EXPECT_EQ(store->copyFirstMatching({ std::string(kClassCertificate), {} }, nullptr, nullptr),
        KeychainStatus::ItemNotFound);

    Error error;
    EXPECT_EQ(store->removeItems(identity, &error), KeychainStatus::ItemNotFound);
    EXPECT_EQ(error.code, -25300);
}

TEST_F(KeychainTest, ItemsPersistInAPrivateFileAcrossInstances)
{
    ASSERT_EQ(makeStore()->add(genericItem("a", "svc", "secret"), nullptr), KeychainStatus::Success);
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(folder_ / "items.plist"), 0600u);

    auto again = makeStore();
    KeychainItem found;
    ASSERT_EQ(again->copyFirstMatching(accountQuery("a"), &found, nullptr), KeychainStatus::Success);
    EXPECT_EQ(valueText(found), "secret");
    EXPECT_TRUE(problems_.empty());
}

TEST_F(KeychainTest, TheDefaultStoreLivesInTheDataFolder)
{
    Paths::setRootForTesting(root_.string());
    EXPECT_EQ(Keychain::defaultKeychain().path(), (root_ / "data/lorvane/keychain/items.plist").string());
}

TEST_F(KeychainTest, DamagedFilesAreSetAsideReportedAndActAsEmpty)
{
    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        { "not XML", "\x01\x02garbage" },
        { "truncated property list", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>items</key>" },
        { "root is no dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>" },
        { "items is no array",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>items</key><string>x</string></dict></plist>" },
        { "an entry of the wrong shape",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>items</key><array><dict>"
            "<key>class</key><string>genericPassword</string><key>attributes</key><dict/>"
            "<key>valueData</key><string>not data</string></dict></array></dict></plist>" },
        { "an entry of an unknown class",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>items</key><array><dict>"
            "<key>class</key><string>nonsense</string><key>attributes</key><dict/>"
            "<key>valueData</key><data></data></dict></array></dict></plist>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        problems_.clear();
        std::filesystem::remove_all(folder_);
        writeFile(c.contents);
        auto store = makeStore();
        EXPECT_EQ(store->copyFirstMatching(accountQuery("a"), nullptr, nullptr), KeychainStatus::ItemNotFound);
        ASSERT_EQ(problems_.size(), 1u);
        EXPECT_NE(problems_[0].failureReason.find("items.plist.damaged"), std::string::npos)
            << problems_[0].summary();
        // The damaged file is kept aside, unchanged.
        std::ifstream aside(folder_ / "items.plist.damaged", std::ios::binary);
        std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, c.contents);
        // The store works again, and is reported only once.
        ASSERT_EQ(store->add(genericItem("a", "svc", "v"), nullptr), KeychainStatus::Success);
        EXPECT_EQ(store->copyFirstMatching(accountQuery("a"), nullptr, nullptr), KeychainStatus::Success);
        EXPECT_EQ(problems_.size(), 1u);
    }
}

TEST_F(KeychainTest, DamageFoundBeforeAReporterIsDeliveredToTheFirstReporter)
{
    writeFile("garbage");
    Keychain store(folder_.string());
    EXPECT_EQ(store.copyFirstMatching(accountQuery("a"), nullptr, nullptr), KeychainStatus::ItemNotFound);
    std::vector<Error> seen;
    store.installProblemReporterIfNone([&](const Error& error) { seen.push_back(error); });
    EXPECT_EQ(seen.size(), 1u);
    store.installProblemReporterIfNone([&](const Error&) { ADD_FAILURE() << "a second reporter is not taken"; });
}

TEST_F(KeychainTest, AnUnwritableStoreAddsNothing)
{
    // The store's folder is a file: nothing can be written there.
    std::filesystem::create_directories(root_);
    std::ofstream(folder_) << "in the way";
    auto store = makeStore();
    Error error;
    EXPECT_EQ(store->add(genericItem("a", "svc", "v"), &error), KeychainStatus::IO);
    EXPECT_EQ(error.code, -36);
    ASSERT_TRUE(error.underlying);
    EXPECT_EQ(store->copyFirstMatching(accountQuery("a"), nullptr, nullptr), KeychainStatus::ItemNotFound);
}

// Two processes (the program and "lorvane settings") change one store at the
// same time: every change of each is kept.
TEST_F(KeychainTest, ChangesOfTwoProcessesAtOnceAreAllKept)
{
    constexpr int kEach = 20;
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Keychain store(folder_.string());
            bool added = true;
            for (int i = 0; i < kEach; ++i) {
                const std::string account = "p" + std::to_string(process) + "-" + std::to_string(i);
                added = added && store.add(genericItem(account, "svc", account), nullptr) == KeychainStatus::Success;
            }
            ::_exit(added ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<KeychainItem> items;
    ASSERT_EQ(makeStore()->copyAllMatching({ std::string(kClassGenericPassword), {} }, &items, nullptr),
        KeychainStatus::Success);
    EXPECT_EQ(items.size(), static_cast<size_t>(2 * kEach));
    EXPECT_EQ(modeOf(folder_ / "items.plist.lock"), 0600u);
}

}
}
