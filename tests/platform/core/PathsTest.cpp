#include "platform/core/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace lorvane {
namespace {

// Sets environment variables for one test and puts the old values back.
class PathsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        Paths::clearRootForTesting();
    }

    void set(const std::string& name, const char* value)
    {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(PathsTest, FoldersFollowTheEnvironmentAtCallTime)
{
    set("HOME", "/home/candidate");
    set("XDG_CONFIG_HOME", "/xdg/config");
    set("XDG_STATE_HOME", "/xdg/state/");
    set("XDG_DATA_HOME", "/xdg/data");
    set("TMPDIR", "/scratch/");
    EXPECT_EQ(Paths::userConfigFolder(), "/xdg/config/lorvane");
    EXPECT_EQ(Paths::localConfigFolder(), "/etc/lorvane");
    EXPECT_EQ(Paths::logsFolder(), "/xdg/state/lorvane/logs");
    EXPECT_EQ(Paths::dataFolder(), "/xdg/data/lorvane");
    EXPECT_EQ(Paths::downloadsFolder(), "/home/candidate/Downloads");
    EXPECT_EQ(Paths::temporaryFolder(), "/scratch");
    set("XDG_RUNTIME_DIR", "/run/user/501/");
    EXPECT_EQ(Paths::runtimeFolder(), "/run/user/501/lorvane");
    // Without the session's runtime folder: a name of this user's own.
    set("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(Paths::runtimeFolder(), "/scratch/lorvane-" + std::to_string(::getuid()));

    set("XDG_CONFIG_HOME", "/other");
    EXPECT_EQ(Paths::userConfigFolder(), "/other/lorvane");
}

TEST_F(PathsTest, UnsetEmptyOrRelativeXdgVariablesFallBackToHome)
{
    set("HOME", "/home/candidate/");
    struct Case {
        const char* name;
        const char* value;
    } const kCases[] = { { "unset", nullptr }, { "empty", "" }, { "relative", "relative/folder" } };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        set("XDG_CONFIG_HOME", c.value);
        set("XDG_STATE_HOME", c.value);
        set("XDG_DATA_HOME", c.value);
        set("TMPDIR", c.value);
        EXPECT_EQ(Paths::userConfigFolder(), "/home/candidate/.config/lorvane");
        EXPECT_EQ(Paths::logsFolder(), "/home/candidate/.local/state/lorvane/logs");
        EXPECT_EQ(Paths::dataFolder(), "/home/candidate/.local/share/lorvane");
        EXPECT_EQ(Paths::temporaryFolder(), "/tmp");
    }
}

TEST_F(PathsTest, RootFolderAsHomeGivesNoDoubleSlash)
{
    set("HOME", "/");
    set("XDG_CONFIG_HOME", nullptr);
    set("TMPDIR", "/");
    EXPECT_EQ(Paths::userConfigFolder(), "/.config/lorvane");
    EXPECT_EQ(Paths::downloadsFolder(), "/Downloads");
    EXPECT_EQ(Paths::temporaryFolder(), "/");
}

TEST_F(PathsTest, WithoutHomeThePasswordDatabaseAnswers)
{
    set("HOME", nullptr);
    set("XDG_DATA_HOME", nullptr);
    std::string data = Paths::dataFolder();
    EXPECT_EQ(data.front(), '/');
    EXPECT_TRUE(data.ends_with("/.local/share/lorvane")) << data;
}

TEST_F(PathsTest, TestRootOverridesTheEnvironment)
{
    set("XDG_CONFIG_HOME", "/xdg/config");
    Paths::setRootForTesting("/tmp/test-root/");
    EXPECT_EQ(Paths::userConfigFolder(), "/tmp/test-root/config/lorvane");
    EXPECT_EQ(Paths::localConfigFolder(), "/tmp/test-root/etc/lorvane");
    EXPECT_EQ(Paths::logsFolder(), "/tmp/test-root/state/lorvane/logs");
    EXPECT_EQ(Paths::dataFolder(), "/tmp/test-root/data/lorvane");
    EXPECT_EQ(Paths::downloadsFolder(), "/tmp/test-root/Downloads");
    EXPECT_EQ(Paths::temporaryFolder(), "/tmp/test-root/tmp");
    EXPECT_EQ(Paths::runtimeFolder(), "/tmp/test-root/run/lorvane");
    Paths::clearRootForTesting();
    EXPECT_EQ(Paths::userConfigFolder(), "/xdg/config/lorvane");
}

}
}
