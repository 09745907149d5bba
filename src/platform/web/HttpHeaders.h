#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane {

// The header fields of a request or a response, in the order they were set.
// Names compare without regard to ASCII letter case ("content-type" finds
// "Content-Type"); each name is held once.
//
// Value type; any thread.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>; // name, value

    HttpHeaders() = default;

    // Sets the field, replacing the one of the same name where it stood (its
    // name keeps the new spelling); appends it otherwise. Refuses (false, and
    // changes nothing) a name that is empty or not an HTTP token, and a value
    // holding a line break or NUL: such fields would split the header.
    [[nodiscard]] bool set(std::string_view name, std::string_view value);

    // The value of the field, when the headers hold it.
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

    bool operator==(const HttpHeaders&) const = default;

private:
    std::vector<Field> fields_;
};

}
