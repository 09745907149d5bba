#include "platform/headless/HeadlessProcessTraffic.h"

namespace lorvane {

void HeadlessProcessTraffic::addTraffic(
    int32_t pid, const std::string& name, uint64_t bytesReceived, uint64_t bytesSent)
{
    std::lock_guard lock(mutex_);
    ProcessTrafficCounters& counters = counters_[pid];
    counters.pid = pid;
    counters.name = name;
    counters.bytesReceived += bytesReceived;
    counters.bytesSent += bytesSent;
}

void HeadlessProcessTraffic::removeProcess(int32_t pid)
{
    std::lock_guard lock(mutex_);
    counters_.erase(pid);
}

void HeadlessProcessTraffic::failSamples(std::optional<Error> error)
{
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

size_t HeadlessProcessTraffic::sampleCount()
{
    std::lock_guard lock(mutex_);
    return samples_;
}

std::string HeadlessProcessTraffic::coverage()
{
    return "the counters the test fed";
}

std::optional<std::vector<ProcessTrafficCounters>> HeadlessProcessTraffic::sample(Error* error)
{
    std::lock_guard lock(mutex_);
    ++samples_;
    if (failure_) {
        setError(error, *failure_);
        return std::nullopt;
    }
    std::vector<ProcessTrafficCounters> result;
    for (const auto& [pid, counters] : counters_)
        result.push_back(counters);
    return result;
}

}
