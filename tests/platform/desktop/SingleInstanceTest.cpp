#include "DesktopTestSupport.h"

#include "platform/desktop/SingleInstance.h"
#include "platform/runtime/Runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::runCommand;
using Strings = std::vector<std::string>;

constexpr Duration kGuard = 30s;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SingleInstance::Role role = SingleInstance::Role::HandedOff;
        Error error;
        primary_ = SingleInstance::claim({}, &role, &error);
        ASSERT_TRUE(primary_) << error.summary();
        EXPECT_EQ(role, SingleInstance::Role::Primary);
        ASSERT_TRUE(primary_->startListening(
            [this](const Strings& arguments) { received_.push_back(arguments); }, &error))
            << error.summary();
    }

    Runtime& runtime_ = desktop_testing::application().runtime();
    std::unique_ptr<SingleInstance> primary_;
    std::vector<Strings> received_;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheFirst)
{
    SingleInstance::Role role = SingleInstance::Role::Primary;
    bool handedOff = false;
    std::thread later([&] {
        Error error;
        std::unique_ptr<SingleInstance> second
            = SingleInstance::claim({ "exam.qvt", "qvts://exams.example.org/physik.qvt" }, &role, &error);
        handedOff = !second && role == SingleInstance::Role::HandedOff;
        runtime_.mainQueue().async([] { });
    });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return !received_.empty(); }, kGuard));
    later.join();
    EXPECT_TRUE(handedOff);
    std::string relative = (std::filesystem::current_path() / "exam.qvt").string();
    EXPECT_EQ(received_[0], (Strings { relative, "qvts://exams.example.org/physik.qvt" }));

    // The socket is private to the user.
    struct stat status {};
    ASSERT_EQ(stat(SingleInstance::folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0u);
}

TEST_F(SingleInstanceTest, XdgOpenOfAQvtsLinkReachesTheRunningProgram)
{
    // The installed desktop file, its Exec pointing at a later start of the program.
    std::filesystem::path data = std::filesystem::path(SingleInstance::folder()) / "xdg-data";
    std::filesystem::create_directories(data / "applications");
    std::ifstream source(std::string(LORVANE_SOURCE_DIR) + "/resources/desktop/org.tarnwick.Lorvane.desktop");
    std::stringstream desktopFile;
    desktopFile << source.rdbuf();
    std::string text = desktopFile.str();
    size_t exec = text.find("Exec=lorvane");
    ASSERT_NE(exec, std::string::npos);
    text.replace(exec, std::string("Exec=lorvane").size(), std::string("Exec=") + LORVANE_HAND_OFF_CLIENT);
    std::ofstream(data / "applications" / "org.tarnwick.Lorvane.desktop") << text;

    std::string environment = "XDG_DATA_HOME='" + data.string() + "' XDG_DATA_DIRS=/usr/share ";
    int status = -1;
    for (const char* type : { "x-scheme-handler/qvts", "x-scheme-handler/qvt", "x-scheme-handler/qvtx" })
        runCommand(environment + "xdg-mime default org.tarnwick.Lorvane.desktop " + type, &status);
    EXPECT_EQ(status, 0);
    std::string handler = runCommand(environment + "xdg-mime query default x-scheme-handler/qvts");
    EXPECT_EQ(handler, "org.tarnwick.Lorvane.desktop\n");

    bool opened = false;
    runtime_.globalQueue().async([&, environment] {
        int result = -1;
        std::string output = runCommand(environment + "xdg-open 'qvts://exams.example.org/physik.qvt' 2>&1", &result);
        runtime_.mainQueue().async([&, result, output] {
            EXPECT_EQ(result, 0) << output;
            opened = true;
        });
    });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return opened && !received_.empty(); }, kGuard));
    EXPECT_EQ(received_[0], (Strings { "qvts://exams.example.org/physik.qvt" }));
}

}
}
