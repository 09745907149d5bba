#pragma once

#include "browser/PublicSuffixRuleTree.h"
#include "platform/core/URL.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lorvane {

// The registered domain of a host: its public suffix (a top-level domain, or
// a suffix under which the public registers names such as "co.uk") with the
// one label in front of it. Learning mode proposes it as a rule.
//
// Public-suffix semantics: the implicit rule "*" makes an unlisted top-level
// domain a suffix ("a.host.unknown" => "host.unknown"), the longest rule wins,
// exception rules make their label registrable. A host that is itself a
// public suffix, an IP address, a name with fewer than two labels, an empty
// label, or a leading or trailing "." has none. Hosts with non-ASCII letters
// are looked up (and answered) as A-labels.
//
// Any thread.
namespace KKDomain {

// The registered domain in lower case, e.g. "A.B.Host.Test" => "host.test",
// "www.example.co.uk" => "example.co.uk"; nullopt when there is none.
std::optional<std::string> registeredDomain(std::string_view host);
// The same for the URL's host; nullopt without a host ("about:blank").
std::optional<std::string> registeredDomain(const URL& url);
// The same with another rule tree (tests).
std::optional<std::string> registeredDomain(std::string_view host, const PublicSuffixRuleTree& ruleTree);

// The program's rule tree, built from the public-suffix list at build time.
const PublicSuffixRuleTree& etldRuleTree();

// The registered domain of a host given as its lower-case labels, none empty.
std::optional<std::string> processRegisteredDomainForHostComponents(std::span<const std::string_view> labels,
    const PublicSuffixRuleTree& ruleTree);

}

}
