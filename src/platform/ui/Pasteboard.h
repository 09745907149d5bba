#pragma once

#include "platform/core/Data.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane {

// The type of plain text on the pasteboard.
inline constexpr std::string_view kPasteboardTypeString = "text/plain;charset=utf-8";

// One item on the pasteboard: the same content in one or more types, in the
// order the writer preferred them.
struct PasteboardItem {
    std::vector<std::pair<std::string, Data>> representations; // type, bytes

    bool operator==(const PasteboardItem&) const = default;
};

// The general pasteboard (the clipboard) of the user's session.
//
// Threads: main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual std::vector<PasteboardItem> items() const = 0;
    virtual void clearContents() = 0;
    // Adds the items to what the pasteboard holds; false when it refused.
    [[nodiscard]] virtual bool writeItems(const std::vector<PasteboardItem>& items) = 0;

    // The texts of the items that hold plain text, in item order.
    std::vector<std::string> strings() const;
    // Adds one item holding the text.
    [[nodiscard]] bool writeString(std::string_view text);
};

}
