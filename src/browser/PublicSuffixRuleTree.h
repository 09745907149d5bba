#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The public-suffix rules as a tree of labels, read from the top-level
// domain leftwards. Each node is one lower-case A-label; a node marks whether
// a rule ends at it, whether an exception rule ("!city.kawasaki.jp") makes it
// registrable, and whether a wildcard rule ("*.kawasaki.jp") covers any label
// below it.
//
// The program's tree is generated at build time from the public-suffix list
// (tools/etld) and compiled in (builtIn()); tests build small trees with
// fromRules(). Immutable after construction; any thread.
class PublicSuffixRuleTree {
public:
    struct Node {
        uint32_t labelOffset; // into labels()
        uint32_t labelLength;
        uint32_t firstChild;  // children are contiguous, sorted by label
        uint32_t childCount;
        uint32_t flags;
    };
    static constexpr uint32_t kRuleEnd = 1;
    static constexpr uint32_t kException = 2;
    static constexpr uint32_t kWildcardBelow = 4;

    // An empty tree: only the implicit rule "*" (every top-level label is a suffix).
    PublicSuffixRuleTree();

    // Builds a tree from rules in the list's syntax: dot-separated lower-case
    // ASCII labels, "*." in front for a wildcard rule, "!" in front for an
    // exception. Rules that do not fit (a "*" elsewhere, an exception of one
    // label, empty labels, other characters) are left out and, when
    // `rejected` is given, appended to it.
    static PublicSuffixRuleTree fromRules(const std::vector<std::string>& rules, std::vector<std::string>* rejected);
    // Takes over a flattened tree as nodes() and labels() give it; node 0 is the root.
    static PublicSuffixRuleTree fromNodes(std::span<const Node> nodes, std::string_view labels);
    // The tree generated from the public-suffix list of the build machine.
    static const PublicSuffixRuleTree& builtIn();

    const std::vector<Node>& nodes() const { return nodes_; }
    const std::string& labels() const { return labels_; }
    size_t ruleCount() const;

    // How many of the rightmost labels of a host form its public suffix, by
    // the list's rules: the longest matching rule wins, an exception rule
    // over all (its suffix is the rule without its first label), and without
    // any match the top-level label alone ("*"). `labels` are the host's
    // labels in host order, lower case, none empty.
    // e.g. {"www", "example", "co", "uk"} => 2
    size_t publicSuffixLength(std::span<const std::string_view> labels) const;

private:
    const Node* child(const Node& parent, std::string_view label) const;

    std::vector<Node> nodes_;
    std::string labels_;
};

}
