#pragma once

#include "platform/runtime/Runtime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// A budget of events on the runtime's monotonic clock: `burst` at once, then
// one more each `interval` (a token bucket). What it refuses is counted.
//
// Threads: any; take() holds a lock. Lifetime: borrows `runtime`, which must
// outlive it; without one, each call reads the runtime installed then
// (Runtime::shared()), so that a process-wide instance outlives any runtime.
class TokenBucket {
public:
    TokenBucket(Runtime* runtime, uint32_t burst, Duration interval);

    // Takes one event from the budget: true when the budget allows it now;
    // false counts it as refused.
    [[nodiscard]] bool take();
    // The events refused since the last call, and the count starts again.
    uint64_t takeRefusedCount();
    // The whole burst again, nothing refused.
    void reset();
    // Another budget, whole (tests).
    void setBudget(uint32_t burst, Duration interval);

private:
    Duration now() const;
    void refill();

    Runtime* runtime_;
    std::mutex mutex_;
    uint32_t burst_; // guarded by mutex_
    Duration interval_; // guarded by mutex_
    uint32_t tokens_; // guarded by mutex_
    Duration lastRefill_; // guarded by mutex_
    uint64_t refused_ = 0; // guarded by mutex_
};

// What another program sent, as the log may show it. Every channel another
// local program can write to (the exam page service, the single-instance
// socket, launch links, settings links, the loopback proxy) logs what its
// peers send through one of these, so that no peer can fill or roll the log:
// - excerpt(): a bounded prefix of the text (kExcerptLength bytes of log
//   text at most), escaped so that it stays one line of readable text, and
//   the whole length when it was cut;
// - admit(): a budget of lines on the runtime's monotonic clock (kBurstLines
//   at once, then one each kLineInterval); a line it refuses is left out and
//   counted, and the next line it admits tells how many were left out.
//
// Threads: any. Lifetime: as TokenBucket's.
class ForeignInputLog {
public:
    static constexpr size_t kExcerptLength = 240;
    static constexpr uint32_t kBurstLines = 40;
    static constexpr Duration kLineInterval = std::chrono::seconds(5);

    explicit ForeignInputLog(
        Runtime* runtime, uint32_t burstLines = kBurstLines, Duration lineInterval = kLineInterval);

    // Whether one more line about what peers sent may be written now; nullopt
    // when it is left out (it is counted). An admitted line ends with the
    // text returned: empty, or e.g. " [37 lines about other programs' input
    // left out before this one]".
    [[nodiscard]] std::optional<std::string> admit();
    // The whole budget again, nothing counted (tests).
    void reset() { lines_.reset(); }
    // Another budget of lines, whole (tests).
    void setBudget(uint32_t burstLines, Duration lineInterval) { lines_.setBudget(burstLines, lineInterval); }

    // The start of `text` as at most `length` bytes of log text: control
    // characters, the backslash, bytes that are no UTF-8 and the characters
    // that break or turn lines (U+0080..U+009F, U+2028, U+2029, directional
    // marks and overrides) written as escapes, cut before the first character
    // that would not fit, and the whole length appended when it was cut, e.g.
    //   "a\nb\xff" => "a\\nb\\xff"
    //   2 MiB of "x" => 240 "x" then "... (2097152 bytes)"
    static std::string excerpt(std::string_view text, size_t length = kExcerptLength);

private:
    TokenBucket lines_;
};

}
