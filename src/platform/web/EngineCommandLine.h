#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The command line of one engine process: the program, its switches ("--name"
// or "--name=value") in order, and its other arguments. The program adds its
// own switches to it before the engine reads it
// (EngineAppHooks::onBeforeCommandLineProcessing).
//
// Value type; any thread.
class EngineCommandLine {
public:
    struct Switch {
        std::string name;
        std::optional<std::string> value;

        bool operator==(const Switch&) const = default;
    };

    explicit EngineCommandLine(std::string program);

    // Reads a process's arguments (the program first): "--name=value" and
    // "--name" are switches, everything else (and everything after a lone
    // "--") an argument, e.g. {"lorvane", "--type=renderer", "x"}.
    static EngineCommandLine fromArguments(const std::vector<std::string>& arguments);

    // Appends a switch; a switch of the same name stays and the last one
    // counts, as the engine reads them.
    void appendSwitch(std::string name);
    void appendSwitchWithValue(std::string name, std::string value);

    bool hasSwitch(std::string_view name) const;
    // The value of the last switch of that name; "" for a switch without one.
    std::optional<std::string> switchValue(std::string_view name) const;
    // The value of "--type": "" in the browser process, e.g. "renderer" in a
    // render process.
    std::string processType() const;

    const std::string& program() const { return program_; }
    const std::vector<Switch>& switches() const { return switches_; }
    const std::vector<std::string>& arguments() const { return arguments_; }

    // The whole line as the engine reports it, items joined by blanks (values
    // are not quoted): e.g. "lorvane --log-level=0 --enable-media-stream".
    std::string commandLineString() const;

private:
    std::string program_;
    std::vector<Switch> switches_;
    std::vector<std::string> arguments_;
};

}
