#pragma once

#include "platform/core/Value.h"
#include "platform/ui/Image.h"
#include "platform/ui/Workspace.h"

#include <optional>
#include <string>
#include <variant>

namespace lorvane {

// One row of the running-processes window, over a running application or a
// background process record ({"PID", "name"}). Every property is read anew
// from what the row stands for.
//
// Threads: any. Lifetime: holds copies.
class ProcessListElement {
public:
    // No row for an application that has already ended.
    static std::optional<ProcessListElement> forApplication(const RunningApplication& application);
    static ProcessListElement forProcess(const Value& record);

    std::optional<Image> icon() const;
    std::string name() const;
    std::string bundleID() const;
    // The bundle's path, else the executable's; for a process the executable
    // of its pid ("" when it cannot be read).
    std::string path() const;
    // Whether the application has ended; always true for a process record.
    bool terminated() const;

    const std::variant<RunningApplication, Value>& represented() const { return represented_; }

private:
    explicit ProcessListElement(std::variant<RunningApplication, Value> represented)
        : represented_(std::move(represented))
    {
    }

    std::variant<RunningApplication, Value> represented_;
};

}
