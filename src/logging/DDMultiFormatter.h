#pragma once

#include "logging/core/DDLogFormatter.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// A formatter that chains formatters: each one formats a copy of the message
// whose text is the line of the one before; the last line is the result. A
// formatter that drops the message ends the chain with nothing.
//
// Any thread may call any function; it may be shared by several loggers. A
// formatting pass works on the chain as it was when the pass began, so
// changes never overlap a pass.
class DDMultiFormatter : public DDLogFormatter {
public:
    std::optional<std::string> formatLogMessage(const DDLogMessage& message) override;

    // The chain, in the order of adding.
    std::vector<std::shared_ptr<DDLogFormatter>> formatters() const;
    void addFormatter(std::shared_ptr<DDLogFormatter> formatter);
    // Takes out every occurrence of `formatter`.
    void removeFormatter(const std::shared_ptr<DDLogFormatter>& formatter);
    void removeAllFormatters();
    bool isFormattingWithFormatter(const std::shared_ptr<DDLogFormatter>& formatter) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<DDLogFormatter>> formatters_;
};

}
