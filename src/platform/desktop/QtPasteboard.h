#pragma once

#include "platform/ui/Pasteboard.h"

namespace lorvane {

// The X11 clipboard (CLIPBOARD selection) through QClipboard. X11 holds one
// item with its representations by MIME type: writing adds to a cleared
// clipboard only, and more than one item at once is refused. At exit Qt hands
// the clipboard to a clipboard manager when one runs.
//
// Threads: main thread only. Lifetime: needs the DesktopApplication.
class QtPasteboard final : public Pasteboard {
public:
    std::vector<PasteboardItem> items() const override;
    void clearContents() override;
    [[nodiscard]] bool writeItems(const std::vector<PasteboardItem>& items) override;
};

}
