#pragma once

#include "platform/ui/Pasteboard.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The headless machine's pasteboard: items in memory, which a test may also
// put there as another program would. The headless engines' pages copy and
// paste through pageCopies() and pagePastes(), which follow private mode as
// the desktop's engines do.
//
// Threads: main thread only.
class HeadlessPasteboard final : public Pasteboard {
public:
    std::vector<PasteboardItem> items() const override { return items_; }
    void clearContents() override { items_.clear(); }
    [[nodiscard]] bool writeItems(const std::vector<PasteboardItem>& items) override
    {
        items_.insert(items_.end(), items.begin(), items.end());
        return true;
    }

    void setPrivate(std::function<void(const std::string& text)> copied) override { copied_ = std::move(copied); }
    void setShared() override { copied_ = nullptr; }
    bool isPrivate() const override { return static_cast<bool>(copied_); }

    // A page copies the text: in private mode to the program's receiver,
    // else onto the pasteboard in place of what it held.
    void pageCopies(const std::string& text)
    {
        if (copied_) {
            // The receiver may end private mode.
            const std::function<void(const std::string&)> copied = copied_;
            copied(text);
            return;
        }
        items_.clear();
        (void)writeString(text);
    }
    // What a page's own paste takes: the pasteboard's first text, nothing in
    // private mode.
    std::optional<std::string> pagePastes() const
    {
        const std::vector<std::string> texts = strings();
        if (copied_ || texts.empty())
            return std::nullopt;
        return texts.front();
    }

private:
    std::vector<PasteboardItem> items_;
    std::function<void(const std::string& text)> copied_;
};

}
