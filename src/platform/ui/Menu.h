#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// A menu the program pops up (WindowSystem::popUpMenu): a title and items,
// each with a title and the action it runs when chosen.
//
// Threads: main thread only.
class Menu {
public:
    struct Item {
        std::string title;
        std::function<void()> action;
        bool enabled = true;
    };

    explicit Menu(std::string title = {})
        : title_(std::move(title))
    {
    }
    virtual ~Menu() = default;

    const std::string& title() const { return title_; }

    const std::vector<Item>& items() const { return items_; }
    size_t numberOfItems() const { return items_.size(); }
    // `index` may be numberOfItems() (appends).
    virtual void insertItem(Item item, size_t index);
    void addItem(Item item) { insertItem(std::move(item), items_.size()); }
    virtual void removeItemAtIndex(size_t index);
    std::optional<size_t> indexOfItemWithTitle(std::string_view title) const;

    // Runs when the menu closes after it popped up, whether an item was
    // chosen or not, before the chosen item's action.
    void setDidClose(std::function<void()> didClose) { didClose_ = std::move(didClose); }
    const std::function<void()>& didClose() const { return didClose_; }

private:
    std::string title_;
    std::vector<Item> items_;
    std::function<void()> didClose_;
};

}
