#pragma once

#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lorvane {

class ProcessManager;

// The network traffic of one executable name over the exam.
struct QVTTrafficRecord {
    std::string processName; // "ProcessName": the executable's file name
    std::string fullPath; // "FullPath": the path seen when the record was made
    // "LastUploadedSize", "LastDownloadedSize": bytes sent and received in
    // the latest period in which the process moved anything.
    int64_t lastUploadedSize = 0;
    int64_t lastDownloadedSize = 0;
    // "TotalUploadSize", "TotalDownloadSize": the sums over all such periods
    // (they stop at the largest int64_t instead of wrapping).
    int64_t totalUploadSize = 0;
    int64_t totalDownloadSize = 0;

    bool operator==(const QVTTrafficRecord&) const = default;
};

// Samples the network counters of every process (platform ProcessTraffic)
// every "traceDataCheckSeconds" seconds during the exam, works out what each
// process received and sent in that period, and ends processes of the
// candidate that are prohibited background processes (ProcessManager's
// prohibitedBSDProcesses, by executable name) and moved anything, or that
// moved more than "minimumBytesDataTransmissionToCheckSuspiciousProcess"
// bytes. Processes of the system and of this program are only recorded,
// never ended; processes of other users are not looked at.
//
// Settings, read when monitoring starts: "disableProcessDataTransmissionMonitor"
// (YES: it does not start), "traceDataCheckSeconds" (20), the byte threshold
// (40000) and "numberOfTimesAllowedProcessToReopen" (5: the kills of one name
// that are logged); integer settings below 1 take their default, and a period
// longer than a day is a day.
//
// Exempt (recorded in the exempt bucket, never ended), on Linux:
// - this program and every process it started, directly or through its
//   children (the browser engine's helpers, the ready checker, programs it
//   launched): a process copied into one of their folders is not exempt;
// - processes the system vouches for as its own (platform binaries; no such
//   signature on Linux, see CodeSigning);
// - the services of the desktop session (display server, window manager,
//   sound server, message bus, input method, keyring, session managers,
//   shells, portals), as platform/system's SessionService tells them: by
//   name and path, with nothing of the candidate's loaded into them; no
//   folder alone makes one.
//
// Threads: all sampling, judging, recording and killing runs on the serial
// queue kQueueLabel. The buckets and kill lists are published under a lock,
// so the snapshots may be taken from any thread without waiting for a sample.
// startMonitoring() reads the settings on the caller's thread; stopMonitoring()
// only queues. Lifetime: the queue's tasks and the timer hold the monitor's
// state weakly; destroying the monitor stops it.
class QVTNetworkTrafficMonitor {
public:
    static constexpr const char* kQueueLabel = "org.tarnwick.networkTrafficMonitor";
    static constexpr const char* kWatcherName = "HighDataSendingWatchDog";
    // Per bucket, and for the killed names: past this many names, new names
    // are judged and ended as before but no longer recorded.
    static constexpr size_t kMaxRecordedNames = 4096;

    // The program's monitor, made on first use.
    static QVTNetworkTrafficMonitor& sharedMonitor();

    // Takes its queue from Runtime::shared() and the process rules from
    // `processManager`, which must outlive it.
    explicit QVTNetworkTrafficMonitor(ProcessManager& processManager);
    ~QVTNetworkTrafficMonitor();
    QVTNetworkTrafficMonitor(const QVTNetworkTrafficMonitor&) = delete;
    QVTNetworkTrafficMonitor& operator=(const QVTNetworkTrafficMonitor&) = delete;

    // Starts sampling (again: a running timer is replaced, the settings read
    // anew and a new baseline taken; records and kills are kept).
    void startMonitoring();
    // Stops sampling; records and kills are kept.
    void stopMonitoring();

    // Copies, in no particular order: the suspect bucket, the exempt bucket.
    std::vector<QVTTrafficRecord> dataTransferringProcesses() const;
    std::vector<QVTTrafficRecord> whitelistedDataTransferringProcesses() const;
    // Executable names ended at least once, in order of the first kill.
    std::vector<std::string> killedProcessNames() const;
    std::map<std::string, int64_t> killCountsByProcessName() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}
