#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace lorvane {

// A set of log contexts. Any thread may call any function.
class DDLoggingContextSet {
public:
    void addToSet(int32_t context);
    void removeFromSet(int32_t context);
    // Every member, in ascending order.
    std::vector<int32_t> currentSet() const;
    bool isInSet(int32_t context) const;

private:
    mutable std::mutex mutex_;
    std::set<int32_t> contexts_;
};

}
