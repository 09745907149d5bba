#pragma once

#include "platform/system/SystemSettings.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lorvane {

// System settings kept in memory, for tests: every domain exists unless
// setUnsupported() says otherwise. writes() lists every change made through
// setValue ("domain key" and the value's description, or "removed").
//
// Threads: main thread only.
class HeadlessSystemSettings final : public SystemSettings {
public:
    std::optional<Value> value(std::string_view domain, std::string_view key, Error* error) override;
    [[nodiscard]] bool setValue(
        const std::optional<Value>& value, std::string_view domain, std::string_view key, Error* error) override;

    // Sets a value without recording a write (the machine as the user left it).
    void preset(std::string_view domain, std::string_view key, std::optional<Value> value);
    std::optional<Value> current(std::string_view domain, std::string_view key) const;
    void setUnsupported(std::string_view domain);
    const std::vector<std::string>& writes() const { return writes_; }
    void forgetWrites() { writes_.clear(); }

private:
    std::map<std::pair<std::string, std::string>, Value> values_;
    std::set<std::string> unsupported_;
    std::vector<std::string> writes_;
};

}
