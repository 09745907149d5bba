#pragma once

#include "platform/ui/Image.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// A menu the program pops up (WindowSystem::popUpMenu): a title and items,
// each with a title and the action it runs when chosen, or a separator line.
// An item may show a check mark and a small image before its title. In a
// pull-down menu the first item stands for the menu's title and is not shown.
//
// Threads: main thread only.
class Menu {
public:
    struct Item {
        std::string title;
        std::function<void()> action;
        bool enabled = true;
        bool checked = false;
        std::optional<Image> image {};
        bool separator = false;

        static Item separatorItem() { return Item { {}, {}, false, false, std::nullopt, true }; }
    };

    explicit Menu(std::string title = {})
        : title_(std::move(title))
    {
    }
    virtual ~Menu() = default;

    const std::string& title() const { return title_; }
    bool pullsDown() const { return pullsDown_; }
    void setPullsDown(bool pullsDown) { pullsDown_ = pullsDown; }
    // The items the menu shows when it pops up (a pull-down's title item not).
    size_t firstShownItem() const { return pullsDown_ && !items_.empty() ? 1 : 0; }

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
    bool pullsDown_ = false;
    std::vector<Item> items_;
    std::function<void()> didClose_;
};

}
