#include "platform/system/StandardErrorCapture.h"

#include "platform/runtime/ScopedVirtualRuntime.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lorvane {
namespace {

using namespace std::chrono_literals;

// Standard error of the test process is a file of the test's own while a
// test runs, so that what reaches it can be read back.
class StandardErrorCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = ::dup(STDERR_FILENO);
        const int file = ::open(stderrFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ASSERT_GE(::dup2(file, STDERR_FILENO), 0);
        ::close(file);
    }
    void TearDown() override
    {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

    std::unique_ptr<StandardErrorCapture> capture()
    {
        Error error;
        auto capture = StandardErrorCapture::start(
            [this](std::string_view line) {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(line);
            },
            &error);
        EXPECT_TRUE(capture) << error.summary();
        return capture;
    }

    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Waits (at most 10 seconds) until `count` lines arrived.
    bool waitForLines(size_t count)
    {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (lines().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        return lines().size() >= count;
    }

    static void writeToStandardError(const std::string& text)
    {
        ASSERT_EQ(::write(STDERR_FILENO, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Runs a shell command as a child that inherits standard error.
    static int runChild(const std::string& command)
    {
        const char* argv[] = { "/bin/sh", "-c", command.c_str(), nullptr };
        pid_t child = -1;
        if (::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return -1;
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    }

    ScopedVirtualRuntime runtime_;
    testing::TemporaryFolder folder_ { "standard-error" };
    std::string stderrFile_ = folder_.path("stderr.txt");
    int saved_ = -1;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// What the process and the programs it starts write to standard error reaches
// the handler line by line and nowhere else; once the capture ends, standard
// error is what it was.
TEST_F(StandardErrorCaptureTest, TheProcessAndItsChildrenWriteIntoTheHandler)
{
    auto capturing = capture();
    writeToStandardError("the process's own line\n");
    writeToStandardError(std::string(5000, 'x') + "\n");
    EXPECT_EQ(runChild("echo '[42:42:0101/000000.000000:ERROR:zygote.cc(10)] Failed to adjust OOM score' >&2; "
                       "printf 'first\\nsecond\\n' >&2; printf 'unfinished' >&2"),
        0);
    ASSERT_TRUE(waitForLines(5));
    capturing.reset();
    writeToStandardError("after the capture\n");

    EXPECT_EQ(lines(),
        (std::vector<std::string> { "the process's own line", std::string(StandardErrorCapture::kMaximumLineLength, 'x'),
            "[42:42:0101/000000.000000:ERROR:zygote.cc(10)] Failed to adjust OOM score", "first", "second",
            "unfinished" }));
    EXPECT_EQ(testing::TemporaryFolder::read(stderrFile_), "after the capture\n");
}

// A flood is handed on at a bounded rate, with the count of what was left out.
TEST_F(StandardErrorCaptureTest, AFloodIsBoundedAndCounted)
{
    auto capturing = capture();
    const unsigned limit = StandardErrorCapture::kMaximumLinesPerSecond;
    std::string burst;
    for (unsigned i = 0; i < limit; ++i)
        burst += "line " + std::to_string(i) + "\n";
    writeToStandardError(burst);
    ASSERT_TRUE(waitForLines(limit));
    // A second later the rate allows lines again.
    runtime_->advanceBy(1s);
    writeToStandardError(burst + "one too many\n");
    ASSERT_TRUE(waitForLines(2 * limit));
    runtime_->advanceBy(1s);
    writeToStandardError("a second later\n");
    ASSERT_TRUE(waitForLines(2 * limit + 2));
    writeToStandardError(burst);
    capturing.reset();

    std::vector<std::string> received = lines();
    ASSERT_EQ(received.size(), 3 * limit + 2);
    EXPECT_EQ(received[2 * limit], "(1 line(s) of standard error left out)");
    EXPECT_EQ(received[2 * limit + 1], "a second later");
    // The last line of the burst is over the limit; the end of the capture says so.
    EXPECT_EQ(received[received.size() - 2], "line " + std::to_string(limit - 2));
    EXPECT_EQ(received.back(), "(1 line(s) of standard error left out)");
}

}
}
