#include "platform/ui/Menu.h"

#include "platform/core/Assert.h"

#include <iterator>

namespace lorvane {

void Menu::insertItem(Item item, size_t index)
{
    LORVANE_ASSERT(index <= items_.size());
    items_.insert(std::next(items_.begin(), static_cast<std::ptrdiff_t>(index)), std::move(item));
}

void Menu::removeItemAtIndex(size_t index)
{
    LORVANE_ASSERT(index < items_.size());
    items_.erase(std::next(items_.begin(), static_cast<std::ptrdiff_t>(index)));
}

std::optional<size_t> Menu::indexOfItemWithTitle(std::string_view title) const
{
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].title == title)
            return i;
    }
    return std::nullopt;
}

}
