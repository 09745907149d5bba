#pragma once

#include "platform/system/ProcessTraffic.h"

#include <map>
#include <mutex>
#include <optional>

namespace lorvane {

// Traffic counters that tests feed: addTraffic() adds bytes to a process's
// cumulative counters, which the next samples report.
//
// Threads: every method may be called from any thread.
class HeadlessProcessTraffic final : public ProcessTraffic {
public:
    void addTraffic(int32_t pid, const std::string& name, uint64_t bytesReceived, uint64_t bytesSent);
    // The process has ended: its counters go.
    void removeProcess(int32_t pid);
    // Later samples fail with the error (nullopt lets them through again).
    void failSamples(std::optional<Error> error);
    // How many samples were asked for, failed ones included.
    size_t sampleCount();

    std::string coverage() override;
    [[nodiscard]] std::optional<std::vector<ProcessTrafficCounters>> sample(Error* error) override;

private:
    std::mutex mutex_;
    std::map<int32_t, ProcessTrafficCounters> counters_;
    std::optional<Error> failure_;
    size_t samples_ = 0;
};

}
