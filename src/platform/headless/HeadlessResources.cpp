#include "platform/headless/HeadlessResources.h"

namespace lorvane {

std::string HeadlessResources::localizedString(std::string_view key) const
{
    auto found = strings_.find(key);
    return found == strings_.end() ? std::string(key) : found->second;
}

std::optional<Image> HeadlessResources::image(std::string_view name) const
{
    auto found = images_.find(name);
    if (found == images_.end())
        return std::nullopt;
    return found->second;
}

}
