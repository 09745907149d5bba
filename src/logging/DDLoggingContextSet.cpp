#include "logging/DDLoggingContextSet.h"

namespace lorvane {

void DDLoggingContextSet::addToSet(int32_t context)
{
    std::lock_guard lock(mutex_);
    contexts_.insert(context);
}

void DDLoggingContextSet::removeFromSet(int32_t context)
{
    std::lock_guard lock(mutex_);
    contexts_.erase(context);
}

std::vector<int32_t> DDLoggingContextSet::currentSet() const
{
    std::lock_guard lock(mutex_);
    return std::vector<int32_t>(contexts_.begin(), contexts_.end());
}

bool DDLoggingContextSet::isInSet(int32_t context) const
{
    std::lock_guard lock(mutex_);
    return contexts_.count(context) > 0;
}

}
