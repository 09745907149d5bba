#pragma once

#include "platform/ui/Pasteboard.h"

#include <vector>

namespace lorvane {

// The headless machine's pasteboard: items in memory, which a test may also
// put there as another program would.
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

private:
    std::vector<PasteboardItem> items_;
};

}
