#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The option lists of the preference controls: the titles of every
// enumerated setting, in the order that gives each entry its index (the
// setting holds the index of its title). Lists are reached by the name a
// binding uses ("org_tarnwick_QVT_logLevels"); each call builds a new list.
// Titles are the English texts (the program has no translations).
//
// Threads: any; it holds no state.
class QVTUIUserDefaultsController {
public:
    struct ProxyProtocol {
        std::string keyName;
        std::string name;
    };

    static QVTUIUserDefaultsController& sharedQVTUIUserDefaultsController();

    // The list of that name; nullopt for a name no list has.
    std::optional<std::vector<std::string>> optionList(std::string_view name) const;
    // The names of every list of titles, in the order of the lists.
    static std::vector<std::string> optionListNames();
    // The title of `index` in the list, or nullopt when the list has no such
    // entry (a value out of range names no title; nothing reads past a list).
    std::optional<std::string> titleAtIndex(std::string_view name, int64_t index) const;

    // "org_tarnwick_QVT_proxyProtocols": records, not titles.
    std::vector<ProxyProtocol> org_tarnwick_QVT_proxyProtocols() const;

private:
    QVTUIUserDefaultsController() = default;
};

}
