#include "platform/system/LinuxFiles.h"

#include "platform/core/Files.h"

#include <charconv>
#include <sys/stat.h>

namespace lorvane::linuxfiles {

namespace {

constexpr size_t kMaxFileBytes = 1024 * 1024;

bool isSpaceOrNul(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

}

std::optional<std::string> read(const std::string& path)
{
    auto contents = files::readFile(path, kMaxFileBytes, nullptr);
    if (!contents)
        return std::nullopt;
    return std::string(contents->begin(), contents->end());
}

std::string readTrimmed(const std::string& path)
{
    auto text = read(path);
    return text ? trim(*text) : std::string();
}

std::vector<std::string> list(const std::string& path)
{
    auto names = files::listDirectory(path, nullptr);
    return names ? std::move(*names) : std::vector<std::string>();
}

bool exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::string trim(std::string_view text)
{
    while (!text.empty() && isSpaceOrNul(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpaceOrNul(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::optional<uint64_t> parseUnsigned(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool inSystemFolder(std::string_view path)
{
    for (std::string_view folder : { "/usr/", "/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/", "/opt/" }) {
        if (path.starts_with(folder))
            return true;
    }
    return false;
}

}
