// The process's own signals on Linux: stops told when the process runs
// again, in one order with the termination signals.

#include "platform/runtime/ScopedVirtualRuntime.h"
#include "platform/system/ProcessStopsLinux.h"
#include "platform/system/TerminationSignalsLinux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace lorvane {
namespace {

class SignalsLinuxTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        stops.setHandler(nullptr);
        terminations.setHandler(nullptr);
    }

    // Runs the main queue until `count` events were told (the signal pipe's
    // thread posts them), for at most ten seconds.
    bool toldAtLeast(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (told.size() < count && std::chrono::steady_clock::now() < deadline) {
            runtime->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        runtime->runUntilIdle();
        return told.size() >= count;
    }

    void listen()
    {
        stops.setHandler([this](const ProcessContinued& continued) {
            told.push_back("continued by " + std::to_string(continued.senderPID) + " of "
                + std::to_string(continued.senderUID));
        });
        terminations.setHandler(
            [this](TerminationSignal signal) { told.push_back(std::string(terminationSignalName(signal))); });
    }

    ScopedVirtualRuntime runtime;
    ProcessStopsLinux stops;
    LinuxTerminationSignals terminations;
    std::vector<std::string> told;
};

TEST_F(SignalsLinuxTest, AStopOfATenthOfASecondIsToldWhenTheProcessRunsAgainWithItsSender)
{
    listen();
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only what is safe after fork() in a process with threads.
        const struct timespec tenth { 0, 100'000'000 };
        ::kill(self, SIGSTOP);
        ::nanosleep(&tenth, nullptr);
        ::kill(self, SIGCONT);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(toldAtLeast(1));
    EXPECT_EQ(told, std::vector<std::string>({ "continued by " + std::to_string(child) + " of "
                        + std::to_string(::getuid()) }));
}

TEST_F(SignalsLinuxTest, StopsAndTerminationSignalsAreToldInTheOrderTheyCame)
{
    listen();
    const std::string self = "continued by " + std::to_string(::getpid()) + " of " + std::to_string(::getuid());
    for (int signal : { SIGTERM, SIGCONT, SIGHUP, SIGCONT, SIGINT })
        ASSERT_EQ(::kill(::getpid(), signal), 0);
    ASSERT_TRUE(toldAtLeast(5));
    EXPECT_EQ(told, std::vector<std::string>({ "SIGTERM", self, "SIGHUP", self, "SIGINT" }));

    // Without a handler SIGCONT does what it always does: nothing to a
    // running process, and nobody hears it.
    stops.setHandler(nullptr);
    ASSERT_EQ(::kill(::getpid(), SIGCONT), 0);
    ASSERT_EQ(::kill(::getpid(), SIGQUIT), 0);
    ASSERT_TRUE(toldAtLeast(6));
    EXPECT_EQ(told.back(), "SIGQUIT");
    EXPECT_EQ(told.size(), 6u);
}

}
}
