#include "platform/web/EngineCommandLine.h"

#include <utility>

namespace lorvane {

namespace {

constexpr std::string_view kSwitchPrefix = "--";

}

EngineCommandLine::EngineCommandLine(std::string program)
    : program_(std::move(program))
{
}

// static
EngineCommandLine EngineCommandLine::fromArguments(const std::vector<std::string>& arguments)
{
    EngineCommandLine commandLine(arguments.empty() ? std::string() : arguments.front());
    bool switchesEnded = false;
    for (size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (switchesEnded || argument.size() <= kSwitchPrefix.size() || !argument.starts_with(kSwitchPrefix)) {
            if (argument == kSwitchPrefix && !switchesEnded)
                switchesEnded = true;
            else
                commandLine.arguments_.push_back(argument);
            continue;
        }
        const std::string body = argument.substr(kSwitchPrefix.size());
        const size_t equals = body.find('=');
        if (equals == std::string::npos)
            commandLine.appendSwitch(body);
        else
            commandLine.appendSwitchWithValue(body.substr(0, equals), body.substr(equals + 1));
    }
    return commandLine;
}

void EngineCommandLine::appendSwitch(std::string name)
{
    switches_.push_back({ std::move(name), std::nullopt });
}

void EngineCommandLine::appendSwitchWithValue(std::string name, std::string value)
{
    switches_.push_back({ std::move(name), std::move(value) });
}

bool EngineCommandLine::hasSwitch(std::string_view name) const
{
    return switchValue(name).has_value();
}

std::optional<std::string> EngineCommandLine::switchValue(std::string_view name) const
{
    for (auto it = switches_.rbegin(); it != switches_.rend(); ++it) {
        if (it->name == name)
            return it->value.value_or(std::string());
    }
    return std::nullopt;
}

std::string EngineCommandLine::processType() const
{
    return switchValue("type").value_or(std::string());
}

std::string EngineCommandLine::commandLineString() const
{
    std::string line = program_;
    auto add = [&line](std::string_view item) {
        if (!line.empty())
            line += ' ';
        line += item;
    };
    for (const Switch& entry : switches_) {
        std::string item = std::string(kSwitchPrefix) + entry.name;
        if (entry.value)
            item += "=" + *entry.value;
        add(item);
    }
    for (const std::string& argument : arguments_)
        add(argument);
    return line;
}

}
