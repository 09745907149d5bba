#include "platform/system/ProcFs.h"

#include "platform/core/Files.h"
#include "platform/system/LinuxFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace lorvane::procfs {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string processFolder(const std::string& procRoot, int32_t pid)
{
    return procRoot + "/" + std::to_string(pid);
}

// The fields after `key` on its line of <procRoot>/<pid>/status; nullopt when
// the file or the line is missing.
std::optional<std::istringstream> statusFields(const std::string& procRoot, int32_t pid, std::string_view key)
{
    auto status = linuxfiles::read(processFolder(procRoot, pid) + "/status");
    if (!status)
        return std::nullopt;
    std::istringstream lines(*status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with(key))
            return std::istringstream(line.substr(key.size()));
    }
    return std::nullopt;
}

}

std::vector<int32_t> listPids(const std::string& procRoot)
{
    std::vector<int32_t> pids;
    for (const auto& name : linuxfiles::list(procRoot)) {
        auto number = linuxfiles::parseUnsigned(name);
        if (number && *number > 0 && *number <= INT32_MAX)
            pids.push_back(static_cast<int32_t>(*number));
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::vector<ProcessFolder> listProcessFolders(const std::string& procRoot)
{
    std::vector<ProcessFolder> folders;
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(procRoot.c_str()), ::closedir);
    if (!directory)
        return folders;
    while (const dirent* item = ::readdir(directory.get())) {
        auto number = linuxfiles::parseUnsigned(item->d_name);
        if (number && *number > 0 && *number <= INT32_MAX)
            folders.push_back({ static_cast<int32_t>(*number), static_cast<uint64_t>(item->d_ino) });
    }
    std::sort(folders.begin(), folders.end(), [](const ProcessFolder& a, const ProcessFolder& b) { return a.pid < b.pid; });
    return folders;
}

namespace {

// The target of the link `link` (relative to `directory`), without the
// " (deleted)" suffix; nullopt with `errorNumber` set when it cannot be read.
std::optional<std::string> linkTarget(int directory, const char* link, int& errorNumber)
{
    char buffer[PATH_MAX + 1];
    ssize_t length = ::readlinkat(directory, link, buffer, sizeof buffer);
    // A target that fills the buffer may have been cut short.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) {
        errorNumber = length < 0 ? errno : ENAMETOOLONG;
        return std::nullopt;
    }
    std::string path(buffer, static_cast<size_t>(length));
    if (path.size() > kDeletedSuffix.size() && path.ends_with(kDeletedSuffix))
        path.resize(path.size() - kDeletedSuffix.size());
    return path;
}

ProcessEntry entryForExecutable(int32_t pid, std::string path)
{
    ProcessEntry result;
    result.pid = pid;
    result.executablePath = std::move(path);
    result.name = files::fileNameOf(result.executablePath);
    return result;
}

// The entry of a process whose executable path cannot be read.
std::optional<ProcessEntry> entryFromCommandLine(const std::string& procRoot, int32_t pid)
{
    ProcessEntry result;
    result.pid = pid;
    // Kernel threads and zombies have no executable but an empty command
    // line; a process that has gone has neither.
    auto commandLine = linuxfiles::read(processFolder(procRoot, pid) + "/cmdline");
    if (!commandLine)
        return std::nullopt;
    std::string firstWord = commandLine->substr(0, commandLine->find('\0'));
    result.name = files::fileNameOf(firstWord);
    return result;
}

}

std::optional<std::string> executablePath(const std::string& procRoot, int32_t pid)
{
    int errorNumber = 0;
    return linkTarget(AT_FDCWD, (processFolder(procRoot, pid) + "/exe").c_str(), errorNumber);
}

std::optional<ProcessEntry> entry(const std::string& procRoot, int32_t pid)
{
    if (auto path = executablePath(procRoot, pid))
        return entryForExecutable(pid, std::move(*path));
    return entryFromCommandLine(procRoot, pid);
}

OpenProcRoot::OpenProcRoot(std::string procRoot)
    : path_(std::move(procRoot))
    , descriptor_(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
{
}

OpenProcRoot::~OpenProcRoot()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

std::optional<std::string> OpenProcRoot::executablePath(int32_t pid, int& errorNumber) const
{
    if (descriptor_ < 0) {
        errorNumber = EBADF;
        return std::nullopt;
    }
    char link[32];
    std::snprintf(link, sizeof link, "%d/exe", static_cast<int>(pid));
    return linkTarget(descriptor_, link, errorNumber);
}

std::optional<ProcessEntry> OpenProcRoot::entry(int32_t pid) const
{
    int errorNumber = 0;
    if (auto path = executablePath(pid, errorNumber))
        return entryForExecutable(pid, std::move(*path));
    return entryFromCommandLine(path_, pid);
}

std::optional<ProcessEntry> OpenProcRoot::entry(int32_t pid, const ProcessEntry& known) const
{
    if (known.executablePath.empty() && known.name.empty())
        return known;
    int errorNumber = 0;
    if (auto path = executablePath(pid, errorNumber)) {
        if (*path == known.executablePath)
            return known;
        return entryForExecutable(pid, std::move(*path));
    }
    // Without privileges the path of another user's process cannot be read
    // and its name comes from its command line, which it may rewrite: read it.
    return entryFromCommandLine(path_, pid);
}

std::optional<uint32_t> effectiveUserID(const std::string& procRoot, int32_t pid)
{
    // "Uid:\t<real>\t<effective>\t<saved>\t<filesystem>"
    auto fields = statusFields(procRoot, pid, "Uid:");
    if (!fields)
        return std::nullopt;
    uint64_t real = 0;
    uint64_t effective = 0;
    if (!(*fields >> real >> effective) || effective > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(effective);
}

std::optional<int32_t> parentProcessID(const std::string& procRoot, int32_t pid)
{
    // "PPid:\t<pid>"
    auto fields = statusFields(procRoot, pid, "PPid:");
    if (!fields)
        return std::nullopt;
    uint64_t parent = 0;
    if (!(*fields >> parent) || parent > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(parent);
}

}
