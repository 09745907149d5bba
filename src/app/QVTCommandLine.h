#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The program's command line:
//
//     lorvane [--platform=headless] [--log-to-stderr] [FILE.qvt | LINK]
//     lorvane settings STEP...
//     lorvane --help | --version
//
// "settings" as the first argument is the settings editor's command line
// (settingsArguments, the rest); a file named "settings" opens as "./settings"
// or after "--".
// A LINK of the program's own scheme ("qvtx:") is a launch link; "qvt:" and
// "qvts:" links name a settings file on a server. Anything else that is no
// option is a settings file; a relative path is taken from the current
// folder. "--" ends the options (a file named "--help" then opens).
//
// Threads: pure; any thread.
struct QVTCommandLine {
    static constexpr const char* kLaunchLinkScheme = "qvtx";

    enum class Action {
        Run,
        Help,
        Version,
        Settings, // the settings editor, with settingsArguments
        Invalid, // `problem` says why
    };

    Action action = Action::Run;
    std::string problem;
    // The platform asked for with --platform=NAME; nullopt: the default.
    std::optional<std::string> platform;
    // --log-to-stderr: the program's log also goes to standard error, in
    // plain text (for developers and the test harnesses). Without it the
    // desktop program writes its log only to its protected log files.
    bool logToStderr = false;
    std::optional<std::string> settingsFile;  // an absolute path
    std::optional<std::string> launchLink;    // "qvtx:..."
    std::optional<std::string> settingsLink;  // "qvt:..." or "qvts:..."
    std::vector<std::string> settingsArguments;

    // `arguments` without the program's name.
    static QVTCommandLine parse(const std::vector<std::string>& arguments, const std::string& currentFolder);
    // The text of --help for the program named `programName`.
    static std::string usage(const std::string& programName);
};

}
