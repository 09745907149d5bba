#include "logging/DDMultiFormatter.h"

#include "logging/core/DDLogMessage.h"

#include <algorithm>

namespace lorvane {

std::optional<std::string> DDMultiFormatter::formatLogMessage(const DDLogMessage& message)
{
    std::string line = message.logMsg();
    for (const auto& formatter : formatters()) {
        auto formatted = formatter->formatLogMessage(message.withLogMsg(line));
        if (!formatted)
            return std::nullopt;
        line = std::move(*formatted);
    }
    return line;
}

std::vector<std::shared_ptr<DDLogFormatter>> DDMultiFormatter::formatters() const
{
    std::lock_guard lock(mutex_);
    return formatters_;
}

void DDMultiFormatter::addFormatter(std::shared_ptr<DDLogFormatter> formatter)
{
    if (!formatter)
        return;
    std::lock_guard lock(mutex_);
    formatters_.push_back(std::move(formatter));
}

void DDMultiFormatter::removeFormatter(const std::shared_ptr<DDLogFormatter>& formatter)
{
    std::lock_guard lock(mutex_);
    std::erase(formatters_, formatter);
}

void DDMultiFormatter::removeAllFormatters()
{
    std::lock_guard lock(mutex_);
    formatters_.clear();
}

bool DDMultiFormatter::isFormattingWithFormatter(const std::shared_ptr<DDLogFormatter>& formatter) const
{
    std::lock_guard lock(mutex_);
    return std::find(formatters_.begin(), formatters_.end(), formatter) != formatters_.end();
}

}
