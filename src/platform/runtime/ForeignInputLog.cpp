#include "platform/runtime/ForeignInputLog.h"

#include "platform/core/Assert.h"
#include "platform/core/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace lorvane {

namespace {

// Characters that end, break or turn a line where a log is read.
bool escapedCharacter(char32_t c)
{
    return c < 0x20 || c == 0x7F || c == '\\' || (c >= 0x80 && c <= 0x9F) || c == 0x200E || c == 0x200F
        || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string escaped(char32_t c)
{
    switch (c) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case '\\':
        return "\\\\";
    default:
        break;
    }
    char text[16];
    if (c < 0x80)
        std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(c));
    else
        std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(c));
    return text;
}

}

TokenBucket::TokenBucket(Runtime* runtime, uint32_t burst, Duration interval)
    : runtime_(runtime)
    , burst_(burst)
    , interval_(interval)
    , tokens_(burst)
    , lastRefill_(now())
{
    LORVANE_ASSERT(burst > 0 && interval > Duration::zero());
}

Duration TokenBucket::now() const
{
    return (runtime_ ? *runtime_ : Runtime::shared()).monotonicNow();
}

void TokenBucket::refill()
{
    const Duration now = this->now();
    if (now <= lastRefill_) {
        // A clock that went back has another origin: nothing was earned.
        lastRefill_ = now;
        return;
    }
    const int64_t earned = (now - lastRefill_) / interval_;
    if (earned <= 0)
        return;
    if (earned >= static_cast<int64_t>(burst_ - tokens_)) {
        tokens_ = burst_;
        lastRefill_ = now;
        return;
    }
    tokens_ += static_cast<uint32_t>(earned);
    lastRefill_ += interval_ * earned;
}

bool TokenBucket::take()
{
    std::lock_guard lock(mutex_);
    refill();
    if (tokens_ == 0) {
        if (refused_ < std::numeric_limits<uint64_t>::max())
            ++refused_;
        return false;
    }
    --tokens_;
    return true;
}

uint64_t TokenBucket::takeRefusedCount()
{
    std::lock_guard lock(mutex_);
    return std::exchange(refused_, 0);
}

void TokenBucket::reset()
{
    std::lock_guard lock(mutex_);
    tokens_ = burst_;
    lastRefill_ = now();
    refused_ = 0;
}

void TokenBucket::setBudget(uint32_t burst, Duration interval)
{
    LORVANE_ASSERT(burst > 0 && interval > Duration::zero());
    std::lock_guard lock(mutex_);
    burst_ = burst;
    interval_ = interval;
    tokens_ = burst;
    lastRefill_ = now();
    refused_ = 0;
}

ForeignInputLog::ForeignInputLog(Runtime* runtime, uint32_t burstLines, Duration lineInterval)
    : lines_(runtime, burstLines, lineInterval)
{
}

std::optional<std::string> ForeignInputLog::admit()
{
    if (!lines_.take())
        return std::nullopt;
    const uint64_t leftOut = lines_.takeRefusedCount();
    if (leftOut == 0)
        return std::string();
    return " [" + std::to_string(leftOut) + (leftOut == 1 ? " line" : " lines")
        + " about other programs' input left out before this one]";
}

std::string ForeignInputLog::excerpt(std::string_view text, size_t length)
{
    std::string result;
    size_t position = 0;
    while (position < text.size()) {
        size_t next = position;
        bool valid = true;
        const char32_t character = unicode::decodeNext(text, next, valid);
        std::string piece;
        if (!valid) {
            // Each byte of an ill-formed sequence as it is.
            for (size_t i = position; i < next; ++i) {
                char byte[8];
                std::snprintf(byte, sizeof byte, "\\x%02x", static_cast<unsigned>(static_cast<uint8_t>(text[i])));
                piece += byte;
            }
        } else if (escapedCharacter(character)) {
            piece = escaped(character);
        } else {
            piece = text.substr(position, next - position);
        }
        if (result.size() + piece.size() > length)
            break;
        result += piece;
        position = next;
    }
    if (position < text.size())
        result += "... (" + std::to_string(text.size()) + " bytes)";
    return result;
}

}
