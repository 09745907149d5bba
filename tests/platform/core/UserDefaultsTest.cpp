#include "platform/core/UserDefaults.h"

#include "platform/core/Files.h"
#include "platform/core/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace lorvane {
namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "defaults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        Paths::setRootForTesting(root_.string());
        config_ = root_ / "config/lorvane";
    }
    void TearDown() override
    {
        Paths::clearRootForTesting();
        std::filesystem::remove_all(root_);
    }

    std::unique_ptr<UserDefaults> make()
    {
        auto defaults = std::make_unique<UserDefaults>("org.example.app");
        defaults->setProblemReporter([this](const Error& error) { problems_.push_back(error); });
        return defaults;
    }

    void writeDomainFile(const std::string& domain, const std::string& contents)
    {
        std::filesystem::create_directories(config_);
        std::ofstream(config_ / (domain + ".plist"), std::ios::binary) << contents;
    }

    std::filesystem::path root_;
    std::filesystem::path config_;
    std::vector<Error> problems_;
};

constexpr const char* kPlistHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";

TEST_F(UserDefaultsTest, ChangesReachTheFileOnlyWithSynchronize)
{
    auto defaults = make();
    EXPECT_EQ(defaults->path(), (config_ / "org.example.app.plist").string());
    defaults->setObject(Value(Data { 1, 2, 3 }), "org_tarnwick_QVT_allowQuit");
    defaults->setObject(Value("kept"), "other");
    EXPECT_TRUE(*defaults->objectForKey("other") == Value("kept"));
    EXPECT_FALSE(std::filesystem::exists(defaults->path()));
    EXPECT_FALSE(make()->objectForKey("other"));

    Error error;
    ASSERT_TRUE(defaults->synchronize(&error)) << error.summary();
    struct stat status {};
    ASSERT_EQ(::stat(defaults->path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(config_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    auto restarted = make();
    EXPECT_TRUE(*restarted->objectForKey("org_tarnwick_QVT_allowQuit") == Value(Data { 1, 2, 3 }));
    restarted->removeObjectForKey("other");
    ASSERT_TRUE(restarted->synchronize(nullptr));
    EXPECT_FALSE(make()->objectForKey("other"));
    EXPECT_TRUE(problems_.empty());
}

TEST_F(UserDefaultsTest, TheSearchListIsApplicationThenSuitesThenRegistration)
{
    writeDomainFile("com.example.first", std::string(kPlistHeader)
            + "<dict><key>a</key><string>first</string><key>b</key><string>first</string></dict></plist>");
    writeDomainFile("com.example.second", std::string(kPlistHeader)
            + "<dict><key>b</key><string>second</string><key>c</key><string>second</string></dict></plist>");
    auto defaults = make();
    defaults->registerDefaults({ { "a", Value("registered") }, { "d", Value("registered") } });
    defaults->setObject(Value("application"), "e");
    EXPECT_TRUE(*defaults->objectForKey("a") == Value("registered"));
    EXPECT_FALSE(defaults->objectForKey("b"));

    defaults->addSuiteNamed("com.example.first");
    defaults->addSuiteNamed("com.example.second");
    defaults->addSuiteNamed("com.example.first");
    defaults->addSuiteNamed(UserDefaults::kRegistrationDomain);
    defaults->setObject(Value("application"), "a");
    Value::Dictionary expected {
        { "a", Value("application") },
        { "b", Value("first") },
        { "c", Value("second") },
        { "d", Value("registered") },
        { "e", Value("application") },
    };
    EXPECT_TRUE(defaults->dictionaryRepresentation() == expected);
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(*defaults->objectForKey(key) == value);
    }
    // A suite shows another domain's changes at once.
    ASSERT_TRUE(UserDefaults::setPreferencesValue("c", Value(7), "com.example.second", nullptr));
    EXPECT_TRUE(*defaults->objectForKey("c") == Value(7));
}

TEST_F(UserDefaultsTest, ADamagedFileIsSetAsideReportedOnceAndReplacedByTheNextWrite)
{
    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        { "garbage", "\x89PNG not a property list" },
        { "root is a string", std::string(kPlistHeader) + "<string>x</string></plist>" },
        { "unterminated", std::string(kPlistHeader) + "<dict><key>a</key>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        problems_.clear();
        std::filesystem::remove_all(config_);
        writeDomainFile("org.example.app", c.contents);
        auto defaults = make();
        EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
        EXPECT_FALSE(defaults->objectForKey("a"));
        ASSERT_EQ(problems_.size(), 1u);
        EXPECT_TRUE(std::filesystem::exists(config_ / "org.example.app.plist.damaged"));
        defaults->setObject(Value(1), "a");
        ASSERT_TRUE(defaults->synchronize(nullptr));
        EXPECT_TRUE(*make()->objectForKey("a") == Value(1));
        EXPECT_EQ(problems_.size(), 1u);
    }
}

TEST_F(UserDefaultsTest, AProblemMetBeforeAReporterIsReportedWhenOneIsSet)
{
    writeDomainFile("org.example.app", "garbage");
    UserDefaults defaults("org.example.app");
    EXPECT_FALSE(defaults.objectForKey("a"));
    std::vector<Error> seen;
    defaults.setProblemReporter([&](const Error& error) { seen.push_back(error); });
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheChangesForTheNextSynchronize)
{
    std::filesystem::create_directories(root_ / "config");
    std::ofstream(config_) << "a file where the folder belongs";
    auto defaults = make();
    defaults->setObject(Value("v"), "k");
    Error error;
    EXPECT_FALSE(defaults->synchronize(&error));
    EXPECT_EQ(error.domain, kFileErrorDomain);
    EXPECT_TRUE(*defaults->objectForKey("k") == Value("v"));

    std::filesystem::remove(config_);
    ASSERT_TRUE(defaults->synchronize(&error)) << error.summary();
    EXPECT_TRUE(*make()->objectForKey("k") == Value("v"));
}

TEST_F(UserDefaultsTest, ResetForTestingForgetsWhatWasNotWritten)
{
    auto defaults = make();
    defaults->setObject(Value("written"), "a");
    ASSERT_TRUE(defaults->synchronize(nullptr));
    defaults->setObject(Value("unwritten"), "a");
    defaults->registerDefaults({ { "r", Value(1) } });
    defaults->resetForTesting();
    EXPECT_TRUE(*defaults->objectForKey("a") == Value("written"));
    EXPECT_FALSE(defaults->objectForKey("r"));
}

TEST_F(UserDefaultsTest, OtherApplicationsDomainsAreFilesOfTheirOwn)
{
    EXPECT_FALSE(UserDefaults::preferencesValue("StatusMenuVisible", "com.example.Siri"));
    ASSERT_TRUE(UserDefaults::setPreferencesValue("StatusMenuVisible", Value(true), "com.example.Siri", nullptr));
    ASSERT_TRUE(UserDefaults::setPreferencesValue("Other", Value(2), "com.example.Siri", nullptr));
    EXPECT_TRUE(*UserDefaults::preferencesValue("StatusMenuVisible", "com.example.Siri") == Value(true));
    ASSERT_TRUE(UserDefaults::setPreferencesValue("StatusMenuVisible", std::nullopt, "com.example.Siri", nullptr));
    EXPECT_FALSE(UserDefaults::preferencesValue("StatusMenuVisible", "com.example.Siri"));
    EXPECT_TRUE(*UserDefaults::preferencesValue("Other", "com.example.Siri") == Value(2));
    EXPECT_TRUE(std::filesystem::exists(config_ / "com.example.Siri.plist"));

    for (const char* bad : { "", "../escape", "a/b", ".hidden" }) {
        SCOPED_TRACE(bad);
        Error error;
        EXPECT_FALSE(UserDefaults::isValidDomainName(bad));
        EXPECT_FALSE(UserDefaults::setPreferencesValue("k", Value(1), bad, &error));
        EXPECT_EQ(error.code, EINVAL);
        EXPECT_FALSE(UserDefaults::preferencesValue("k", bad));
    }
    EXPECT_FALSE(std::filesystem::exists(root_ / "config/escape.plist"));

    // Another domain's file that cannot be read is never overwritten.
    writeDomainFile("com.example.broken", "garbage");
    Error error;
    EXPECT_FALSE(UserDefaults::setPreferencesValue("k", Value(1), "com.example.broken", &error));
    std::ifstream file(config_ / "com.example.broken.plist");
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "garbage");
}

}
}
