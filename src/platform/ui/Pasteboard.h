#pragma once

#include "platform/core/Data.h"

#include <functional>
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

    // Private mode: what the program's pages copy (a key, a menu, a script,
    // a selected text) never reaches the session's clipboard or selection,
    // where other programs would read it; its text goes to `copied` instead,
    // and the engines' pages paste only what the program inserts
    // (EngineClient::onPaste, the web views' paste key). What the program
    // itself writes through this object still reaches the clipboard.
    virtual void setPrivate(std::function<void(const std::string& text)> copied) = 0;
    // Ends private mode: copies reach the session's clipboard again.
    virtual void setShared() = 0;
    virtual bool isPrivate() const = 0;

    // The texts of the items that hold plain text, in item order.
    std::vector<std::string> strings() const;
    // Adds one item holding the text.
    [[nodiscard]] bool writeString(std::string_view text);
};

}
