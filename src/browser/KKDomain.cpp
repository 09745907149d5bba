#include "browser/KKDomain.h"

#include <algorithm>
#include <vector>

namespace lorvane::KKDomain {

namespace {

bool isDecimal(std::string_view label)
{
    return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isHexadecimalNumber(std::string_view label)
{
    if (!label.starts_with("0x"))
        return false;
    label.remove_prefix(2);
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

}

const PublicSuffixRuleTree& etldRuleTree()
{
    return PublicSuffixRuleTree::builtIn();
}

std::optional<std::string> processRegisteredDomainForHostComponents(std::span<const std::string_view> labels,
    const PublicSuffixRuleTree& ruleTree)
{
    size_t suffixLength = ruleTree.publicSuffixLength(labels);
    if (labels.size() <= suffixLength)
        return std::nullopt;
    std::string domain;
    for (size_t i = labels.size() - suffixLength - 1; i < labels.size(); ++i) {
        if (!domain.empty())
            domain += '.';
        domain += labels[i];
    }
    return domain;
}

std::optional<std::string> registeredDomain(std::string_view host, const PublicSuffixRuleTree& ruleTree)
{
    if (host.empty() || host.front() == '.' || host.back() == '.')
        return std::nullopt;
    // IPv6 addresses carry colons; no host name does.
    if (host.find(':') != std::string_view::npos)
        return std::nullopt;
    auto ascii = URL::asciiHostName(host);
    if (!ascii)
        return std::nullopt;
    std::string lowercase = std::move(*ascii);
    std::transform(lowercase.begin(), lowercase.end(), lowercase.begin(),
        [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });

    std::vector<std::string_view> labels;
    std::string_view rest = lowercase;
    while (true) {
        size_t dot = rest.find('.');
        labels.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    if (labels.size() < 2)
        return std::nullopt;
    if (std::any_of(labels.begin(), labels.end(), [](std::string_view label) { return label.empty(); }))
        return std::nullopt;
    // A name that ends in a number is an IPv4 address ("192.168.1.10", "0x7f.1"), not a domain.
    if (isDecimal(labels.back()) || isHexadecimalNumber(labels.back()))
        return std::nullopt;
    return processRegisteredDomainForHostComponents(labels, ruleTree);
}

std::optional<std::string> registeredDomain(std::string_view host)
{
    return registeredDomain(host, etldRuleTree());
}

std::optional<std::string> registeredDomain(const URL& url)
{
    if (!url.host())
        return std::nullopt;
    return registeredDomain(*url.host());
}

}
