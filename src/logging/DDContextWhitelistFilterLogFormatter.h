#pragma once

#include "logging/DDLoggingContextSet.h"
#include "logging/core/DDLogFormatter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// A formatter that passes the text of messages whose context is on the list
// (unchanged) and drops all others.
// Any thread may call any function; it may be shared by several loggers.
class DDContextWhitelistFilterLogFormatter : public DDLogFormatter {
public:
    void addToWhitelist(int32_t loggingContext) { contexts_.addToSet(loggingContext); }
    void removeFromWhitelist(int32_t loggingContext) { contexts_.removeFromSet(loggingContext); }
    std::vector<int32_t> whitelist() const { return contexts_.currentSet(); }
    bool isOnWhitelist(int32_t loggingContext) const { return contexts_.isInSet(loggingContext); }

    std::optional<std::string> formatLogMessage(const DDLogMessage& message) override;

private:
    DDLoggingContextSet contexts_;
};

}
