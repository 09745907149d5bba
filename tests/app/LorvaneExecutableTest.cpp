// The built program started on the headless platform, as a user starts it:
// the command line reaches the settings arrival.

#include "support/HttpTestServer.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lorvane {
namespace {

// One run of the program with its own home and runtime folders; its
// standard output and error are read as they come.
class ProgramRun {
public:
    ProgramRun(const testing::TemporaryFolder& folder, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = { LORVANE_EXECUTABLE };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string home = folder.path("home");
        std::string runtime = folder.path("run");
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::dup2(pipeEnds[1], STDERR_FILENO);
            ::chdir(folder.path().c_str());
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            for (const char* name : { "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "DISPLAY" })
                ::unsetenv(name);
            std::vector<char*> pointers;
            for (auto& argument : argv)
                pointers.push_back(argument.data());
            pointers.push_back(nullptr);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        output_ = pipeEnds[0];
    }

    ~ProgramRun()
    {
        if (child_ > 0 && !exited_) {
            ::kill(child_, SIGKILL);
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
        if (output_ >= 0)
            ::close(output_);
    }

    // Reads the output until it holds `text` or the program ended (at most
    // 60 seconds); whether it came.
    bool waitForOutput(const std::string& text)
    {
        readUntil([&] { return text_.find(text) != std::string::npos; });
        return text_.find(text) != std::string::npos;
    }

    // Waits for the program's end; its exit status.
    int exitStatus()
    {
        readUntil([] { return false; });
        int status = 0;
        ::waitpid(child_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& output() const { return text_; }

private:
    // Reads until `done` or the end of the output, at most 60 seconds.
    void readUntil(const std::function<bool()>& done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pollfd entry { output_, POLLIN, 0 };
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            char buffer[4096];
            ssize_t count = ::read(output_, buffer, sizeof buffer);
            if (count <= 0)
                break;
            text_.append(buffer, static_cast<size_t>(count));
        }
    }

    pid_t child_ = -1;
    int output_ = -1;
    bool exited_ = false;
    std::string text_;
};

class LorvaneExecutableTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder_ { "lorvane-run" };
};

TEST_F(LorvaneExecutableTest, HelpVersionAndWrongArguments)
{
    {
        ProgramRun run(folder_, { "--help" });
        EXPECT_EQ(run.exitStatus(), 0);
        EXPECT_NE(run.output().find("Usage: lorvane [--platform=headless] [--log-to-stderr] [FILE.qvt | LINK]"),
            std::string::npos)
            << run.output();
        EXPECT_NE(run.output().find("\n  --log-to-stderr "), std::string::npos) << run.output();
    }
    {
        ProgramRun run(folder_, { "--version" });
        EXPECT_EQ(run.exitStatus(), 0);
        EXPECT_EQ(run.output().rfind("Lorvane ", 0), 0u) << run.output();
    }
    {
        ProgramRun run(folder_, { "--platform=headless", "--kiosk" });
        EXPECT_EQ(run.exitStatus(), 2);
        EXPECT_NE(run.output().find("unknown option '--kiosk'"), std::string::npos) << run.output();
    }
}

TEST_F(LorvaneExecutableTest, SettingsFileReachesTheSettingsArrival)
{
    std::string file = folder_.path("Prüfung #2 100%.qvt");
    std::filesystem::copy_file(std::string(LORVANE_FIXTURES_DIR) + "/settings-files/exam-plnd.qvt", file);
    ProgramRun run(folder_, { "--platform=headless", "Prüfung #2 100%.qvt" });
    ASSERT_TRUE(run.waitForOutput("Open file event: Loading .qvt settings file with URL " + file)) << run.output();
    EXPECT_TRUE(run.waitForOutput("openMainBrowserWindow")) << run.output();
    EXPECT_NE(run.output().find("Delay opening file " + file + " while starting up."), std::string::npos);
    // The browser's window manager and engine glue open the exam's start URL in the main engine.
    EXPECT_TRUE(run.waitForOutput("[CEFBrowser] CEF Browser starting - URL: https://exam.example.org/start?lang=de&mode=exam"))
        << run.output();
}

TEST_F(LorvaneExecutableTest, WithoutADisplayTheProgramRunsOnTheSimulatedMachineAndSaysSo)
{
    ProgramRun run(folder_, {});
    ASSERT_TRUE(run.waitForOutput("No display can be reached")) << run.output();
    EXPECT_TRUE(run.waitForOutput("[CEFBrowser] CEF Browser starting - URL: ")) << run.output();
}

TEST_F(LorvaneExecutableTest, LaunchLinkReachesTheSettingsArrival)
{
    ProgramRun run(folder_, { "--platform=headless", "qvtx:eyJub3QiOiJhIGxpbmsifQ==" });
    ASSERT_TRUE(run.waitForOutput("applicationOpenURLs")) << run.output();
    EXPECT_TRUE(run.waitForOutput("openMainBrowserWindow")) << run.output();
}

TEST_F(LorvaneExecutableTest, SettingsLinkIsFetchedAndItsExamStarts)
{
    testing::HttpTestServer server;
    server.setAnswer({ { "status", 200 },
        { "bodyFile", std::string(LORVANE_FIXTURES_DIR) + "/settings-files/exam-plnd.qvt" } });
    const std::string link = server.url("/exam.qvt", "qvt");
    ProgramRun run(folder_, { "--platform=headless", link });
    ASSERT_TRUE(run.waitForOutput("Settings link: " + link)) << run.output();
    ASSERT_TRUE(server.request(1)) << run.output();
    EXPECT_TRUE(run.waitForOutput("[CEFBrowser] CEF Browser starting - URL: https://exam.example.org/start?lang=de&mode=exam"))
        << run.output();
}

}
}
