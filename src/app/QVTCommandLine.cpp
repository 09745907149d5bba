#include "app/QVTCommandLine.h"

#include <string_view>

namespace lorvane {

namespace {

// The scheme of a link ("qvts" of "QVTS://host/x"), lower-case; nullopt
// when the text does not start with a scheme and ":".
std::optional<std::string> schemeOf(std::string_view text)
{
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other))
            return std::nullopt;
        scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    // "C:..." or a one-letter scheme is no link of ours; a file name it is.
    if (scheme.size() < 2)
        return std::nullopt;
    return scheme;
}

QVTCommandLine invalid(std::string problem)
{
    QVTCommandLine commandLine;
    commandLine.action = QVTCommandLine::Action::Invalid;
    commandLine.problem = std::move(problem);
    return commandLine;
}

}

QVTCommandLine QVTCommandLine::parse(const std::vector<std::string>& arguments, const std::string& currentFolder)
{
    QVTCommandLine commandLine;
    if (!arguments.empty() && arguments.front() == "settings") {
        commandLine.action = Action::Settings;
        commandLine.settingsArguments.assign(arguments.begin() + 1, arguments.end());
        return commandLine;
    }
    bool optionsEnded = false;
    std::optional<std::string> operand;
    for (const auto& argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
            if (argument == "--help" || argument == "-h") {
                commandLine.action = Action::Help;
                return commandLine;
            }
            if (argument == "--version") {
                commandLine.action = Action::Version;
                return commandLine;
            }
            if (argument == "--log-to-stderr") {
                commandLine.logToStderr = true;
                continue;
            }
            constexpr std::string_view kPlatformOption = "--platform=";
            if (argument.starts_with(kPlatformOption)) {
                std::string name = argument.substr(kPlatformOption.size());
                if (name != "headless")
                    return invalid("unknown platform '" + name + "' (known: headless)");
                commandLine.platform = name;
                continue;
            }
            return invalid("unknown option '" + argument + "'");
        }
        if (operand)
            return invalid("only one settings file or link can be opened");
        operand = argument;
    }
    if (!operand)
        return commandLine;
    if (operand->empty())
        return invalid("the settings file name is empty");
    std::optional<std::string> scheme = optionsEnded ? std::nullopt : schemeOf(*operand);
    if (scheme == kLaunchLinkScheme)
        commandLine.launchLink = *operand;
    else if (scheme == "qvt" || scheme == "qvts")
        commandLine.settingsLink = *operand;
    else if (scheme && operand->find("://") != std::string::npos)
        return invalid("links of the scheme '" + *scheme + "' cannot be opened");
    else if (operand->front() == '/')
        commandLine.settingsFile = *operand;
    else
        commandLine.settingsFile = (currentFolder == "/" ? std::string() : currentFolder) + "/" + *operand;
    return commandLine;
}

std::string QVTCommandLine::usage(const std::string& programName)
{
    return "Usage: " + programName + " [--platform=headless] [--log-to-stderr] [FILE.qvt | LINK]\n"
        + "       " + programName + " settings STEP...  (edits settings files; see '" + programName
        + " settings --help')\n"
        + "       " + programName + " --help | --version\n"
        + "\n"
        + "Starts the exam browser. FILE.qvt is a settings file to start an exam with or to\n"
        + "configure this client; LINK is a launch link (qvtx:...) or a link to a settings\n"
        + "file on a server (qvt://... or qvts://...).\n"
        + "\n"
        + "Lorvane runs on the desktop when an X11 display (or XWayland) answers, else on the\n"
        + "simulated machine. While it runs, a second start hands its file or link to it\n"
        + "and exits.\n"
        + "\n"
        + "Options:\n"
        + "  --platform=headless  run on the simulated machine, without a display (its log\n"
        + "                       goes to standard error)\n"
        + "  --log-to-stderr      also write the log to standard error, in plain text, for\n"
        + "                       developers: it shows the exam's addresses and more; the\n"
        + "                       desktop program otherwise keeps its log in protected files\n"
        + "  -h, --help           show this help and exit\n"
        + "  --version            show the version and exit\n";
}

}
