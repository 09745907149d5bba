// The settings store's start-up as real processes (settings_store_instance):
// killed right after each file it writes, and two started side by side. The
// client settings must come through every time.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lorvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStartURL = "https://exam.example.org/start";

// A running settings_store_instance with its standard input and output.
class Instance {
public:
    explicit Instance(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all = { LORVANE_STORE_INSTANCE };
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    ~Instance()
    {
        closeInput();
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
        if (output_ >= 0)
            ::close(output_);
    }

    void kill() const { ::kill(pid_, SIGKILL); }
    void closeInput()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }
    // The first line the instance printed ("" when it printed none).
    std::string line()
    {
        std::string text;
        char c;
        while (true) {
            ssize_t count = ::read(output_, &c, 1);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0 || c == '\n')
                break;
            text.push_back(c);
        }
        return text;
    }
    // The exit code; -1 when killed.
    int wait()
    {
        if (!status_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
            status_ = status;
        }
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }
    bool exited()
    {
        if (status_)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        status_ = status;
        return true;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::optional<int> status_;
};

class StoreProcessesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "store-processes-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // One whole start; its line.
    std::string start(const std::string& mode = "start", const std::string& argument = "")
    {
        std::vector<std::string> arguments = { root_.string(), mode };
        if (!argument.empty())
            arguments.push_back(argument);
        Instance instance(arguments);
        std::string line = instance.line();
        EXPECT_EQ(instance.wait(), 0) << line;
        return line;
    }

    // Every file of the store: the settings file and the key store.
    std::string snapshot()
    {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (!entry.is_regular_file() || entry.path().extension() == ".lock")
                continue;
            std::ifstream file(entry.path(), std::ios::binary);
            std::stringstream contents;
            contents << file.rdbuf();
            all += entry.path().string() + "\n" + contents.str() + "\n";
        }
        return all;
    }

    fs::path root_;
};

const std::string kIntact = std::string("reset=0 startURL=") + kStartURL;

// Kills a start right after the k-th file it puts in place (the key store's
// or the settings file's atomic rename), for every k until a start finishes
// first; each time the next start finds the client settings unchanged.
TEST_F(StoreProcessesTest, AStartKilledAfterAnyWriteLosesNoSetting)
{
    ASSERT_EQ(start("edit", kStartURL), kIntact);
    const std::vector<fs::path> folders = { root_ / "config" / "lorvane", root_ / "data" / "lorvane" / "keychain" };
    for (const auto& folder : folders)
        ASSERT_TRUE(fs::is_directory(folder)) << folder;

    bool finished = false;
    for (int k = 1; !finished && k <= 20; ++k) {
        SCOPED_TRACE("killed after write " + std::to_string(k));
        int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        for (const auto& folder : folders)
            ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);
        Instance instance({ root_.string(), "start" });
        int writes = 0;
        while (writes < k && !instance.exited()) {
            pollfd ready { watch, POLLIN, 0 };
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            alignas(inotify_event) char buffer[4096];
            ssize_t length = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (++writes == k)
                    instance.kill();
            }
        }
        finished = instance.wait() == 0;
        ::close(watch);
        EXPECT_EQ(start(), kIntact);
    }
    EXPECT_TRUE(finished) << "a start still wrote after 20 files";
}

// Two instances started at once: one holds the store, the other leaves it
// alone, and the settings come through.
TEST_F(StoreProcessesTest, TwoInstancesStartedTogetherLeaveTheSettingsIntact)
{
    ASSERT_EQ(start("edit", kStartURL), kIntact);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Instance first({ root_.string(), "start" });
        Instance second({ root_.string(), "start" });
        std::string lines[] = { first.line(), second.line() };
        int codes[] = { first.wait(), second.wait() };
        for (int i = 0; i < 2; ++i) {
            if (codes[i] == 3)
                EXPECT_EQ(lines[i], "refused");
            else
                EXPECT_EQ(lines[i], kIntact) << codes[i];
        }
        EXPECT_EQ(start(), kIntact);
    }
}

// While one instance runs, another touches no file of the store, and its
// edits are dropped.
TEST_F(StoreProcessesTest, ASecondInstanceLeavesTheStoreOfTheFirstAlone)
{
    ASSERT_EQ(start("edit", kStartURL), kIntact);
    Instance first({ root_.string(), "start", "hold" });
    ASSERT_EQ(first.line(), kIntact);
    const std::string before = snapshot();

    Instance second({ root_.string(), "edit", "https://intruder.example.org/" });
    EXPECT_EQ(second.line(), "refused");
    EXPECT_EQ(second.wait(), 3);
    EXPECT_EQ(snapshot(), before);

    first.closeInput();
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(start(), kIntact);
}

}
}
