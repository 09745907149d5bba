#include "platform/core/SystemLogReader.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace lorvane {

namespace {

constexpr std::string_view kErrorDomain = "lorvane.systemlog";

Error journalError(std::string description, int result)
{
    return Error::make(std::string(kErrorDomain), result < 0 ? -result : result, std::move(description),
        result < 0 ? std::strerror(-result) : std::string());
}

// The value of a field of the current entry ("MESSAGE=..." => "..."); nullopt when absent.
std::optional<std::string> field(sd_journal* journal, const char* name)
{
    const void* data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data(journal, name, &data, &length) < 0)
        return std::nullopt;
    std::string_view text(static_cast<const char*>(data), length);
    size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(equals + 1));
}

class JournalReader final : public SystemLogReader {
public:
    JournalReader(sd_journal* journal, int wakeDescriptor, uint64_t sinceMicroseconds)
        : journal_(journal)
        , wakeDescriptor_(wakeDescriptor)
        , sinceMicroseconds_(sinceMicroseconds)
    {
    }
    ~JournalReader() override
    {
        sd_journal_close(journal_);
        ::close(wakeDescriptor_);
    }

    std::optional<std::vector<SystemLogEntry>> readNewEntries(size_t limit, Error* error) override
    {
        std::vector<SystemLogEntry> entries;
        while (entries.size() < limit) {
            int result = sd_journal_next(journal_);
            if (result == 0)
                break;
            if (result < 0) {
                setError(error, journalError("The journal could not be read.", result));
                return std::nullopt;
            }
            uint64_t microseconds = 0;
            if (sd_journal_get_realtime_usec(journal_, &microseconds) < 0 || microseconds < sinceMicroseconds_)
                continue;
            SystemLogEntry entry;
            entry.message = field(journal_, "MESSAGE").value_or("");
            if (auto priority = field(journal_, "PRIORITY");
                priority && priority->size() == 1 && (*priority)[0] >= '0' && (*priority)[0] <= '7')
                entry.priority = (*priority)[0] - '0';
            entry.time = Date { static_cast<double>(microseconds) / 1e6 };
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    void waitForChanges(std::chrono::milliseconds timeout) override
    {
        int journalDescriptor = sd_journal_get_fd(journal_);
        pollfd descriptors[2] = {
            { wakeDescriptor_, POLLIN, 0 },
            { journalDescriptor, static_cast<short>(journalDescriptor >= 0 ? sd_journal_get_events(journal_) : 0), 0 },
        };
        int count = journalDescriptor >= 0 ? 2 : 1;
        int result;
        do {
            result = ::poll(descriptors, static_cast<nfds_t>(count), static_cast<int>(timeout.count()));
        } while (result < 0 && errno == EINTR);
        if (descriptors[0].revents & POLLIN) {
            uint64_t value = 0;
            (void)!::read(wakeDescriptor_, &value, sizeof value);
        }
        (void)sd_journal_process(journal_);
    }

    void interrupt() override
    {
        uint64_t one = 1;
        (void)!::write(wakeDescriptor_, &one, sizeof one);
    }

private:
    sd_journal* const journal_;
    const int wakeDescriptor_;
    const uint64_t sinceMicroseconds_;
};

}

SystemLogReader::~SystemLogReader() = default;

// static
std::unique_ptr<SystemLogReader> SystemLogReader::openForProcess(
    int64_t processID, Date since, const std::optional<std::string>& directory, Error* error)
{
    sd_journal* journal = nullptr;
    int result = directory ? sd_journal_open_directory(&journal, directory->c_str(), 0)
                           : sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY);
    if (result < 0) {
        setError(error, journalError("The journal could not be opened.", result));
        return nullptr;
    }
    // Without a journal file it could open, a process sees no system log at
    // all: no journald runs, or its files are not the process's to read.
    uint64_t bytes = 0;
    if (sd_journal_get_usage(journal, &bytes) < 0 || bytes == 0) {
        sd_journal_close(journal);
        setError(error, Error::make(std::string(kErrorDomain), ENOENT, "There is no journal this process may read."));
        return nullptr;
    }
    const std::string match = "_PID=" + std::to_string(processID);
    const uint64_t sinceMicroseconds = since.secondsSince1970 > 0 ? static_cast<uint64_t>(since.secondsSince1970 * 1e6) : 0;
    if ((result = sd_journal_add_match(journal, match.data(), match.size())) < 0
        || (result = sd_journal_seek_realtime_usec(journal, sinceMicroseconds)) < 0) {
        sd_journal_close(journal);
        setError(error, journalError("The journal could not be searched.", result));
        return nullptr;
    }
    int wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeDescriptor < 0) {
        int errorNumber = errno;
        sd_journal_close(journal);
        setError(error, journalError("The journal could not be watched.", -errorNumber));
        return nullptr;
    }
    return std::make_unique<JournalReader>(journal, wakeDescriptor, sinceMicroseconds);
}

}
