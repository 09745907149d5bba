#include "browser/PublicSuffixRuleTree.h"

#include "platform/core/Assert.h"

#include <algorithm>
#include <deque>
#include <map>

namespace lorvane {

namespace {

bool isLabelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::vector<std::string_view> splitLabels(std::string_view name)
{
    std::vector<std::string_view> labels;
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        labels.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return labels;
        start = dot + 1;
    }
}

// A node of the tree while it is being built.
struct BuildNode {
    uint32_t flags = 0;
    std::map<std::string, BuildNode, std::less<>> children;
};

}

PublicSuffixRuleTree::PublicSuffixRuleTree()
    : nodes_ { Node { 0, 0, 1, 0, 0 } }
{
}

// static
PublicSuffixRuleTree PublicSuffixRuleTree::fromRules(const std::vector<std::string>& rules,
    std::vector<std::string>* rejected)
{
    BuildNode root;
    for (const std::string& rule : rules) {
        std::string_view text = rule;
        bool exception = text.starts_with('!');
        if (exception)
            text.remove_prefix(1);
        if (!exception && text == "*") {
            root.flags |= kWildcardBelow;
            continue;
        }
        bool wildcard = text.starts_with("*.");
        if (wildcard)
            text.remove_prefix(2);
        std::vector<std::string_view> labels = splitLabels(text);
        bool valid = !(exception && wildcard) && !(exception && labels.size() < 2)
            && std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
                   return !label.empty() && std::all_of(label.begin(), label.end(), isLabelCharacter);
               });
        if (!valid) {
            if (rejected)
                rejected->push_back(rule);
            continue;
        }
        BuildNode* node = &root;
        for (auto label = labels.rbegin(); label != labels.rend(); ++label)
            node = &node->children[std::string(*label)];
        node->flags |= wildcard ? kWildcardBelow : exception ? kException : kRuleEnd;
    }

    // Flatten breadth first, so that each node's children are contiguous.
    PublicSuffixRuleTree tree;
    tree.nodes_.clear();
    tree.nodes_.push_back(Node { 0, 0, 0, 0, root.flags });
    std::deque<std::pair<const BuildNode*, uint32_t>> pending { { &root, 0 } };
    while (!pending.empty()) {
        auto [node, index] = pending.front();
        pending.pop_front();
        tree.nodes_[index].firstChild = static_cast<uint32_t>(tree.nodes_.size());
        tree.nodes_[index].childCount = static_cast<uint32_t>(node->children.size());
        for (const auto& [label, child] : node->children) {
            auto childIndex = static_cast<uint32_t>(tree.nodes_.size());
            tree.nodes_.push_back(Node { static_cast<uint32_t>(tree.labels_.size()), static_cast<uint32_t>(label.size()),
                0, 0, child.flags });
            tree.labels_ += label;
            pending.emplace_back(&child, childIndex);
        }
    }
    return tree;
}

// static
PublicSuffixRuleTree PublicSuffixRuleTree::fromNodes(std::span<const Node> nodes, std::string_view labels)
{
    LORVANE_ASSERT(!nodes.empty());
    for (const Node& node : nodes) {
        LORVANE_ASSERT(static_cast<uint64_t>(node.labelOffset) + node.labelLength <= labels.size());
        LORVANE_ASSERT(static_cast<uint64_t>(node.firstChild) + node.childCount <= nodes.size());
    }
    PublicSuffixRuleTree tree;
    tree.nodes_.assign(nodes.begin(), nodes.end());
    tree.labels_ = std::string(labels);
    return tree;
}

size_t PublicSuffixRuleTree::ruleCount() const
{
    size_t count = 0;
    for (const Node& node : nodes_)
        count += ((node.flags & kRuleEnd) != 0) + ((node.flags & kException) != 0) + ((node.flags & kWildcardBelow) != 0);
    return count;
}

const PublicSuffixRuleTree::Node* PublicSuffixRuleTree::child(const Node& parent, std::string_view label) const
{
    auto first = nodes_.begin() + parent.firstChild;
    auto last = first + parent.childCount;
    auto labelOf = [this](const Node& node) { return std::string_view(labels_).substr(node.labelOffset, node.labelLength); };
    auto found = std::lower_bound(first, last, label, [&](const Node& node, std::string_view wanted) { return labelOf(node) < wanted; });
    if (found == last || labelOf(*found) != label)
        return nullptr;
    return &*found;
}

size_t PublicSuffixRuleTree::publicSuffixLength(std::span<const std::string_view> labels) const
{
    size_t matched = 1;
    size_t exception = 0;
    const Node* node = &nodes_.front();
    for (size_t depth = 0; depth < labels.size(); ++depth) {
        if (node->flags & kWildcardBelow)
            matched = std::max(matched, depth + 1);
        node = child(*node, labels[labels.size() - 1 - depth]);
        if (!node)
            break;
        if (node->flags & kException) {
            exception = depth + 1;
            break;
        }
        if (node->flags & kRuleEnd)
            matched = std::max(matched, depth + 1);
    }
    return exception ? exception - 1 : matched;
}

}
