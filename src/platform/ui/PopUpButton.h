#pragma once

#include "platform/ui/View.h"

#include <functional>
#include <string>
#include <vector>

namespace lorvane {

// A button that shows the selected one of its items and offers the others in
// a menu. Choosing an item selects it, then runs the action; a disabled
// pop-up, or a disabled item, takes no choice. `selectedIndex` -1: nothing
// selected.
class PopUpButton : public View {
public:
    using View::View;

    const std::vector<std::string>& items() const { return items_; }
    void setItems(std::vector<std::string> items) { update(items_, std::move(items)); }
    int selectedIndex() const { return selectedIndex_; }
    void selectItem(int index) { update(selectedIndex_, index); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { update(enabled_, enabled); }
    // Per item; an item past the list's end follows isEnabled().
    bool isItemEnabled(size_t index) const;
    const std::vector<bool>& itemsEnabled() const { return itemsEnabled_; }
    void setItemsEnabled(std::vector<bool> enabled) { update(itemsEnabled_, std::move(enabled)); }

    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // What the user's choice of an item does: false, and nothing changes,
    // for an index out of range or an item that is disabled.
    bool performChoice(int index);

private:
    std::vector<std::string> items_;
    int selectedIndex_ = -1;
    bool enabled_ = true;
    std::vector<bool> itemsEnabled_;
    std::function<void()> action_;
};

}
