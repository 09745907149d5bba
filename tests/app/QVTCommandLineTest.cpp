#include "app/QVTCommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lorvane {
namespace {

using Action = QVTCommandLine::Action;

TEST(QVTCommandLineTest, Arguments)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Action action;
        std::optional<std::string> settingsFile = std::nullopt;
        std::optional<std::string> launchLink = std::nullopt;
        std::optional<std::string> settingsLink = std::nullopt;
        std::optional<std::string> platform = std::nullopt;
        bool logToStderr = false;
    } const kCases[] = {
        { "nothing", {}, Action::Run },
        { "help", { "--help" }, Action::Help },
        { "short help after a file", { "exam.qvt", "-h" }, Action::Help },
        { "version", { "--version" }, Action::Version },
        { "relative file", { "exams/Exam 1.qvt" }, Action::Run, "/home/kim/exams/Exam 1.qvt" },
        { "absolute file with odd letters", { "/tmp/Prüfung #2 100%.qvt" }, Action::Run, "/tmp/Prüfung #2 100%.qvt" },
        { "file named like an option after --", { "--", "--help" }, Action::Run, "/home/kim/--help" },
        { "file with a colon", { "notes:1.qvt" }, Action::Run, "/home/kim/notes:1.qvt" },
        { "launch link", { "qvtx:eyJhIjoxfQ==" }, Action::Run, std::nullopt, "qvtx:eyJhIjoxfQ==" },
        { "settings link over https", { "QVTS://exams.example.org/a.qvt" }, Action::Run, std::nullopt, std::nullopt,
            "QVTS://exams.example.org/a.qvt" },
        { "settings link", { "qvt://exams.example.org/a.qvt" }, Action::Run, std::nullopt, std::nullopt,
            "qvt://exams.example.org/a.qvt" },
        { "headless", { "--platform=headless", "a.qvt" }, Action::Run, "/home/kim/a.qvt", std::nullopt, std::nullopt,
            "headless" },
        { "log on standard error", { "--log-to-stderr", "a.qvt" }, Action::Run, "/home/kim/a.qvt", std::nullopt,
            std::nullopt, std::nullopt, true },
        { "log on standard error after a link", { "qvtx:eyJhIjoxfQ==", "--log-to-stderr" }, Action::Run, std::nullopt,
            "qvtx:eyJhIjoxfQ==", std::nullopt, std::nullopt, true },
        { "a file named like the option after --", { "--", "--log-to-stderr" }, Action::Run,
            "/home/kim/--log-to-stderr" },
        { "unknown platform", { "--platform=wayland" }, Action::Invalid },
        { "unknown option", { "--kiosk" }, Action::Invalid },
        { "two files", { "a.qvt", "b.qvt" }, Action::Invalid },
        { "foreign link", { "https://example.org/a.qvt" }, Action::Invalid },
        { "empty file name", { "" }, Action::Invalid },
        { "settings editor", { "settings", "keys" }, Action::Settings },
        { "a file named settings", { "--", "settings" }, Action::Run, "/home/kim/settings" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QVTCommandLine commandLine = QVTCommandLine::parse(c.arguments, "/home/kim");
        EXPECT_EQ(commandLine.action, c.action) << commandLine.problem;
        if (c.action == Action::Invalid) {
            EXPECT_FALSE(commandLine.problem.empty());
            continue;
        }
        EXPECT_EQ(commandLine.settingsFile, c.settingsFile);
        EXPECT_EQ(commandLine.launchLink, c.launchLink);
        EXPECT_EQ(commandLine.settingsLink, c.settingsLink);
        EXPECT_EQ(commandLine.platform, c.platform);
        EXPECT_EQ(commandLine.logToStderr, c.logToStderr);
    }
}

}
}
