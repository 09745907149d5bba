#pragma once

#include "logging/core/DDLogFormatter.h"
#include "platform/core/Value.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lorvane {

// A formatter whose line names where the message was made:
// "2025-01-02 03:04:05:678 [main] text" (local time, "yyyy-MM-dd HH:mm:ss:SSS").
//
// The label is the message's queue label; for a message made on no queue or
// on one of the global queues ("com.apple.root.*"), the thread's name, and
// for a thread without a name its id in hexadecimal. A replacement set for a
// label or thread name stands in for it (at first "com.apple.main-thread" =>
// "main"). A label longer than maxQueueLength() (when not 0) is cut to it;
// else one shorter than minQueueLength() is padded with blanks. Lengths count
// characters (code points).
//
// Any thread may call any function; it may be shared by several loggers.
class DDDispatchQueueLogFormatter : public DDLogFormatter {
public:
    DDDispatchQueueLogFormatter();

    std::optional<std::string> replacementStringForQueueLabel(const std::string& label) const;
    // nullopt removes the replacement.
    void setReplacementString(std::optional<std::string> replacement, const std::string& label);

    // 0: no padding, no cut.
    uint64_t minQueueLength() const { return minQueueLength_.load(); }
    void setMinQueueLength(uint64_t length) { minQueueLength_.store(length); }
    uint64_t maxQueueLength() const { return maxQueueLength_.load(); }
    void setMaxQueueLength(uint64_t length) { maxQueueLength_.store(length); }

    // e.g. 2025-01-02 03:04:05.678 (TZ=UTC) => "2025-01-02 03:04:05:678"
    std::string stringFromDate(Date date) const;
    // The label as the line shows it (see above).
    std::string queueThreadLabelForLogMessage(const DDLogMessage& message) const;

    std::optional<std::string> formatLogMessage(const DDLogMessage& message) override;

private:
    std::atomic<uint64_t> minQueueLength_ { 0 };
    std::atomic<uint64_t> maxQueueLength_ { 0 };
    mutable std::mutex mutex_;
    std::map<std::string, std::string> replacements_;
};

}
