#pragma once

#include "platform/ui/Pasteboard.h"

#include <memory>

namespace lorvane {

// The X11 clipboard (CLIPBOARD selection) through QClipboard. X11 holds one
// item with its representations by MIME type: writing adds to a cleared
// clipboard only, and more than one item at once is refused. At exit Qt hands
// the clipboard to a clipboard manager when one runs.
//
// Private mode: the engines copy into QClipboard themselves (keys, menus,
// scripts, and every selected text into the PRIMARY selection). While
// private, each time this process becomes the owner of the clipboard or of
// the selection other than through this object, the text is taken (a
// clipboard's to the receiver, a selection's dropped) and the ownership
// given up at once, in the same turn of the event loop, before any other
// program's request for it can be served. The engines' views ask
// pagesPastePrivately() before they let a paste key or a middle click reach
// a page.
//
// Threads: main thread only. Lifetime: needs the DesktopApplication; one
// instance per process.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::vector<PasteboardItem> items() const override;
    void clearContents() override;
    [[nodiscard]] bool writeItems(const std::vector<PasteboardItem>& items) override;
    void setPrivate(std::function<void(const std::string& text)> copied) override;
    void setShared() override;
    bool isPrivate() const override;

    // Whether the process's pasteboard is private now: the engines' pages
    // then paste nothing from the session.
    static bool pagesPastePrivately();

private:
    struct Guard;
    std::unique_ptr<Guard> guard_;
};

}
