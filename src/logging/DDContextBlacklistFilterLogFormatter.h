#pragma once

#include "logging/DDLoggingContextSet.h"
#include "logging/core/DDLogFormatter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// A formatter that drops messages whose context is on the list and passes
// the text of all others (unchanged).
// Any thread may call any function; it may be shared by several loggers.
class DDContextBlacklistFilterLogFormatter : public DDLogFormatter {
public:
    void addToBlacklist(int32_t loggingContext) { contexts_.addToSet(loggingContext); }
    void removeFromBlacklist(int32_t loggingContext) { contexts_.removeFromSet(loggingContext); }
    std::vector<int32_t> blacklist() const { return contexts_.currentSet(); }
    bool isOnBlacklist(int32_t loggingContext) const { return contexts_.isInSet(loggingContext); }

    std::optional<std::string> formatLogMessage(const DDLogMessage& message) override;

private:
    DDLoggingContextSet contexts_;
};

}
