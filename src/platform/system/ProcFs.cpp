#include "platform/system/ProcFs.h"

#include "platform/core/Files.h"
#include "platform/system/LinuxFiles.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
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

namespace {

constexpr std::string_view kSocketLinkPrefix = "socket:[";
// The kernel's TCP states (include/net/tcp_states.h) in the tables' "st" column.
constexpr unsigned kTcpEstablished = 0x01;
constexpr unsigned kTcpListen = 0x0A;
// A table of some 200,000 sockets.
constexpr size_t kMaximumTcpTableBytes = 32 * 1024 * 1024;

std::optional<uint32_t> parseHexWord(std::string_view text)
{
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

// "0100007F:1F90" (IPv4) or 32 hexadecimal digits and a port (IPv6): the
// address as the kernel prints it, 32-bit words of memory in this machine's
// byte order, and the port in host order.
struct Endpoint {
    std::string address;
    uint16_t port = 0;
    bool loopback = false;
};

std::optional<Endpoint> parseEndpoint(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view address = text.substr(0, colon);
    const std::optional<uint32_t> port = parseHexWord(text.substr(colon + 1));
    if (!port || *port > 0xFFFF || (address.size() != 8 && address.size() != 32))
        return std::nullopt;
    uint8_t bytes[16];
    for (size_t word = 0; word < address.size() / 8; ++word) {
        const std::optional<uint32_t> value = parseHexWord(address.substr(word * 8, 8));
        if (!value)
            return std::nullopt;
        std::memcpy(bytes + word * 4, &*value, 4);
    }
    Endpoint endpoint;
    endpoint.port = static_cast<uint16_t>(*port);
    char printed[INET6_ADDRSTRLEN] = {};
    if (address.size() == 8) {
        (void)inet_ntop(AF_INET, bytes, printed, sizeof printed);
        endpoint.loopback = bytes[0] == 127;
    } else {
        (void)inet_ntop(AF_INET6, bytes, printed, sizeof printed);
        static constexpr uint8_t kLoopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
        static constexpr uint8_t kMappedPrefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF };
        endpoint.loopback = std::memcmp(bytes, kLoopback, 16) == 0
            || (std::memcmp(bytes, kMappedPrefix, 12) == 0 && bytes[12] == 127);
    }
    endpoint.address = printed;
    return endpoint;
}

}

std::optional<std::vector<uint64_t>> socketInodes(const std::string& procRoot, int32_t pid, int& errorNumber)
{
    const std::string folder = processFolder(procRoot, pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), &::closedir);
    if (!directory) {
        errorNumber = errno;
        return std::nullopt;
    }
    std::vector<uint64_t> inodes;
    while (const dirent* entry = ::readdir(directory.get())) {
        if (entry->d_name[0] == '.')
            continue;
        char target[64];
        const ssize_t length = ::readlinkat(::dirfd(directory.get()), entry->d_name, target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
            continue;
        const std::string_view link(target, static_cast<size_t>(length));
        if (!link.starts_with(kSocketLinkPrefix) || !link.ends_with(']'))
            continue;
        if (std::optional<uint64_t> inode = linuxfiles::parseUnsigned(
                link.substr(kSocketLinkPrefix.size(), link.size() - kSocketLinkPrefix.size() - 1)))
            inodes.push_back(*inode);
    }
    return inodes;
}

std::optional<std::pair<uint64_t, ProcessSocket>> parseTcpTableLine(std::string_view line)
{
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < line.size() && fields.size() < 10;) {
        const size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        const size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    if (fields.size() < 10 || !fields[0].ends_with(':'))
        return std::nullopt;
    const std::optional<Endpoint> local = parseEndpoint(fields[1]);
    const std::optional<Endpoint> remote = parseEndpoint(fields[2]);
    const std::optional<uint32_t> state = parseHexWord(fields[3]);
    const std::optional<uint64_t> inode = linuxfiles::parseUnsigned(fields[9]);
    if (!local || !remote || !state || !inode)
        return std::nullopt;
    ProcessSocket socket;
    socket.state = *state == kTcpListen ? ProcessSocket::State::Listening
        : *state == kTcpEstablished    ? ProcessSocket::State::Connected
                                       : ProcessSocket::State::Other;
    socket.localAddress = local->address;
    socket.localPort = local->port;
    socket.localIsLoopback = local->loopback;
    socket.remoteAddress = remote->address;
    socket.remotePort = remote->port;
    socket.remoteIsLoopback = remote->loopback;
    return std::pair(*inode, std::move(socket));
}

std::optional<std::vector<ProcessSocket>> tcpSockets(const std::string& procRoot, int32_t pid, int& errorNumber)
{
    std::optional<std::vector<uint64_t>> inodes = socketInodes(procRoot, pid, errorNumber);
    if (!inodes)
        return std::nullopt;
    std::vector<ProcessSocket> sockets;
    if (inodes->empty())
        return sockets;
    const std::set<uint64_t> held(inodes->begin(), inodes->end());
    for (const char* table : { "/net/tcp", "/net/tcp6" }) {
        const std::optional<Data> text = files::readFile(processFolder(procRoot, pid) + table, kMaximumTcpTableBytes, nullptr);
        if (!text)
            continue;
        std::string_view rest(reinterpret_cast<const char*>(text->data()), text->size());
        while (!rest.empty()) {
            const size_t end = std::min(rest.find('\n'), rest.size());
            if (auto parsed = parseTcpTableLine(rest.substr(0, end)); parsed && held.contains(parsed->first))
                sockets.push_back(std::move(parsed->second));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    return sockets;
}

namespace {

// The memory map of a process with some 100,000 mappings.
constexpr size_t kMaximumMemoryMapBytes = 64 * 1024 * 1024;

// The next white-space separated word of `rest`, taken off it.
std::string_view nextWord(std::string_view& rest)
{
    const size_t start = std::min(rest.find_first_not_of(' '), rest.size());
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find(' '), rest.size());
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

}

ProcessCode codeFromMemoryMap(std::string_view smaps)
{
    // Each mapping is a header line "start-end perms offset dev inode path"
    // followed by "Key: value" lines, among them "Anonymous: N kB": the
    // pages of the mapping that are the process's own copy.
    ProcessCode code;
    std::set<std::string> seen;
    bool executableFile = false;
    while (!smaps.empty()) {
        const size_t end = std::min(smaps.find('\n'), smaps.size());
        std::string_view line = smaps.substr(0, end);
        smaps.remove_prefix(std::min(end + 1, smaps.size()));
        std::string_view rest = line;
        const std::string_view first = nextWord(rest);
        if (first.ends_with(':')) {
            if (executableFile && first == "Anonymous:") {
                const std::optional<uint64_t> kilobytes = linuxfiles::parseUnsigned(nextWord(rest));
                code.fileCodeChanged = code.fileCodeChanged || !kilobytes || *kilobytes > 0;
            }
            continue;
        }
        if (first.find('-') == std::string_view::npos)
            continue;
        const std::string_view permissions = nextWord(rest);
        nextWord(rest); // offset
        nextWord(rest); // device
        const std::optional<uint64_t> inode = linuxfiles::parseUnsigned(nextWord(rest));
        const size_t pathStart = rest.find_first_not_of(' ');
        const std::string_view path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
        // Memory of no file (the heap, the stack, the kernel's [vdso]) has
        // inode 0; code made there at run time (a JIT) is no file's.
        executableFile = permissions.size() >= 3 && permissions[2] == 'x' && inode && *inode != 0 && !path.empty();
        if (executableFile && seen.emplace(path).second)
            code.executableFiles.emplace_back(path);
    }
    return code;
}

std::optional<ProcessCode> processCode(const std::string& procRoot, int32_t pid, int32_t selfPid, int& errorNumber)
{
    const std::string folder = processFolder(procRoot, pid);
    Error error;
    const std::optional<Data> smaps = files::readFile(folder + "/smaps", kMaximumMemoryMapBytes, &error);
    if (!smaps) {
        errorNumber = static_cast<int>(error.code);
        return std::nullopt;
    }
    // "TracerPid:\t<pid>"
    std::optional<std::istringstream> tracer = statusFields(procRoot, pid, "TracerPid:");
    int64_t tracerPid = 0;
    if (!tracer || !(*tracer >> tracerPid) || tracerPid < 0 || tracerPid > INT32_MAX) {
        errorNumber = ESRCH;
        return std::nullopt;
    }
    ProcessCode code = codeFromMemoryMap(std::string_view(reinterpret_cast<const char*>(smaps->data()), smaps->size()));
    code.tracerProcessID = static_cast<int32_t>(tracerPid);
    int ignored = 0;
    const std::optional<std::string> namespaceOfProcess = linkTarget(AT_FDCWD, (folder + "/ns/mnt").c_str(), ignored);
    const std::optional<std::string> ownNamespace
        = linkTarget(AT_FDCWD, (processFolder(procRoot, selfPid) + "/ns/mnt").c_str(), ignored);
    code.sameFilesAsThisProgram = namespaceOfProcess && ownNamespace && *namespaceOfProcess == *ownNamespace;
    return code;
}

}
