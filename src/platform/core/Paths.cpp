#include "platform/core/Paths.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace lorvane {

namespace {

constexpr const char* kFolderName = "lorvane";

std::mutex& rootMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& testRoot()
{
    static std::optional<std::string> root;
    return root;
}

std::optional<std::string> rootForTesting()
{
    std::lock_guard lock(rootMutex());
    return testRoot();
}

// "/home/a/" => "/home/a"; "/" => "" (so that appending "/x" gives "/x").
std::string withoutTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// The home folder without its trailing "/" ("" for the root folder).
std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return withoutTrailingSlashes(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return withoutTrailingSlashes(found->pw_dir);
    return "";
}

// An XDG base folder: the variable when it holds an absolute path, else
std::string userHomeFolder()
{
    return homeFolder();
}

// home + fallback.
std::string xdgFolder(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return withoutTrailingSlashes(value);
    return homeFolder() + fallback;
}

// Under the test root when one is set, else the real folder.
std::string folder(const char* underRoot, std::string (*real)())
{
    if (auto root = rootForTesting())
        return *root + underRoot;
    return real();
}

}

std::string Paths::userConfigFolder()
{
    return folder("/config/lorvane",
        [] { return xdgFolder("XDG_CONFIG_HOME", "/.config") + "/" + kFolderName; });
}

std::string Paths::localConfigFolder()
{
    return folder("/etc/lorvane", [] { return std::string("/etc/") + kFolderName; });
}

std::string Paths::logsFolder()
{
    return folder("/state/lorvane/logs",
        [] { return xdgFolder("XDG_STATE_HOME", "/.local/state") + "/" + kFolderName + "/logs"; });
}

std::string Paths::dataFolder()
{
    return folder("/data/lorvane",
        [] { return xdgFolder("XDG_DATA_HOME", "/.local/share") + "/" + kFolderName; });
}

std::string Paths::homeFolder()
{
    return folder("", [] { return userHomeFolder(); });
}

std::string Paths::downloadsFolder()
{
    return folder("/Downloads", [] { return homeFolder() + "/Downloads"; });
}

std::string Paths::temporaryFolder()
{
    return folder("/tmp", [] {
        if (const char* value = std::getenv("TMPDIR"); value && value[0] == '/') {
            std::string path = withoutTrailingSlashes(value);
            return path.empty() ? std::string("/") : path;
        }
        return std::string("/tmp");
    });
}

std::string Paths::runtimeFolder()
{
    return folder("/run/lorvane", [] {
        if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/')
            return withoutTrailingSlashes(value) + "/" + kFolderName;
        // Without a runtime folder of the session: a name of this user's own
        // in the shared temporary folder, which createPrivateDirectory refuses
        // to use when someone else made it first.
        return withoutTrailingSlashes(temporaryFolder()) + "/" + kFolderName + "-" + std::to_string(::getuid());
    });
}

void Paths::setRootForTesting(std::string root)
{
    std::lock_guard lock(rootMutex());
    testRoot() = withoutTrailingSlashes(std::move(root));
}

void Paths::clearRootForTesting()
{
    std::lock_guard lock(rootMutex());
    testRoot().reset();
}

}
