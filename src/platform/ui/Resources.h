#pragma once

#include "platform/ui/Image.h"

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// What the program ships beside its code: the string table of its texts
// (keyed by the English text, or by a symbolic key) and its images.
//
// Threads: any thread (read-only).
class Resources {
public:
    virtual ~Resources() = default;

    // The table's text for the key; the key itself when the table has none.
    virtual std::string localizedString(std::string_view key) const = 0;
    // The named image at its natural size; nullopt when there is none.
    virtual std::optional<Image> image(std::string_view name) const = 0;
    virtual Image applicationIcon() const = 0;
};

}
