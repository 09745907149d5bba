#include "logging/DDDispatchQueueLogFormatter.h"

#include "logging/core/DDLogMessage.h"
#include "platform/core/DateFormat.h"
#include "platform/core/Unicode.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace lorvane {

namespace {

constexpr const char* kDatePattern = "yyyy'-'MM'-'dd' 'HH':'mm':'ss':'SSS";

// The global queues: their label says nothing about where a message came from.
constexpr std::array<std::string_view, 6> kRootQueueLabels = {
    "com.apple.root.low-priority",
    "com.apple.root.default-priority",
    "com.apple.root.high-priority",
    "com.apple.root.low-overcommit-priority",
    "com.apple.root.default-overcommit-priority",
    "com.apple.root.high-overcommit-priority",
};

// The byte length of the first `count` characters of valid UTF-8 text.
size_t prefixLength(std::string_view text, size_t count)
{
    size_t end = 0;
    for (size_t characters = 0; end < text.size() && characters < count; ++characters) {
        auto c = static_cast<unsigned char>(text[end]);
        end += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    }
    return std::min(end, text.size());
}

size_t characterCount(std::string_view text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(),
        [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

}

DDDispatchQueueLogFormatter::DDDispatchQueueLogFormatter()
{
    replacements_["com.apple.main-thread"] = "main";
}

std::optional<std::string> DDDispatchQueueLogFormatter::replacementStringForQueueLabel(const std::string& label) const
{
    std::lock_guard lock(mutex_);
    auto found = replacements_.find(label);
    return found == replacements_.end() ? std::nullopt : std::optional(found->second);
}

void DDDispatchQueueLogFormatter::setReplacementString(std::optional<std::string> replacement, const std::string& label)
{
    std::lock_guard lock(mutex_);
    if (replacement)
        replacements_[label] = std::move(*replacement);
    else
        replacements_.erase(label);
}

std::string DDDispatchQueueLogFormatter::stringFromDate(Date date) const
{
    return dateformat::format(date, kDatePattern, dateformat::TimeZone::Local);
}

std::string DDDispatchQueueLogFormatter::queueThreadLabelForLogMessage(const DDLogMessage& message) const
{
    const std::string& queueLabel = message.queueLabel();
    bool useQueueLabel = !queueLabel.empty()
        && std::find(kRootQueueLabels.begin(), kRootQueueLabels.end(), queueLabel) == kRootQueueLabels.end();
    std::string label;
    if (useQueueLabel || !message.threadName().empty()) {
        const std::string& name = useQueueLabel ? queueLabel : message.threadName();
        label = replacementStringForQueueLabel(name).value_or(name);
    } else {
        label = message.threadID();
    }
    label = unicode::replacingInvalidUtf8(label);

    uint64_t maximum = maxQueueLength_.load();
    uint64_t minimum = minQueueLength_.load();
    size_t length = characterCount(label);
    if (maximum > 0 && length > maximum)
        label.resize(prefixLength(label, maximum));
    else if (length < minimum)
        label.append(minimum - length, ' ');
    return label;
}

std::optional<std::string> DDDispatchQueueLogFormatter::formatLogMessage(const DDLogMessage& message)
{
    return stringFromDate(message.timestamp()) + " [" + queueThreadLabelForLogMessage(message) + "] "
        + message.logMsg();
}

}
