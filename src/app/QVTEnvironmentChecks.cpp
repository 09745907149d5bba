#include "app/QVTEnvironmentChecks.h"

#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/system/System.h"
#include "platform/ui/Pasteboard.h"

#include <atomic>
#include <filesystem>

namespace lorvane::environment {

namespace {

std::filesystem::path resolved(const std::string& path)
{
    std::filesystem::path absolute = std::filesystem::path(path).lexically_normal();
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute : canonical).lexically_normal();
}

}

bool systemHasAgent(SystemAgent agent)
{
    // One bit per agent: set once its "unsupported" answer was logged.
    static std::atomic<uint32_t> logged { 0 };
    Error error;
    if (System::shared().facts().hasSystemAgent(agent, &error))
        return true;
    const uint32_t bit = 1u << static_cast<unsigned>(agent);
    if ((logged.fetch_or(bit) & bit) == 0)
        DDLogWarn("%s: the checks for it never fire", error.localizedDescription.c_str());
    return false;
}

std::vector<std::string> applicationsFolders(bool includeUserDomain, const std::string& homeDirectory)
{
    std::vector<std::string> folders = { "/usr", "/opt" };
    if (includeUserDomain && !homeDirectory.empty())
        folders.push_back(homeDirectory + "/.local");
    return folders;
}

bool isPathInsideFolder(const std::string& path, const std::string& folder)
{
    if (path.empty() || path.front() != '/' || folder.empty() || folder.front() != '/')
        return false;
    std::filesystem::path inner = resolved(path);
    std::filesystem::path outer = resolved(folder);
    auto innerPart = inner.begin();
    for (const auto& part : outer) {
        if (part.empty())
            continue; // the trailing "" of "/opt/"
        if (innerPart == inner.end() || *innerPart != part)
            return false;
        ++innerPart;
    }
    return innerPart != inner.end();
}

bool isInApplicationsFolder(const std::string& path, bool includeUserDomain, const std::string& homeDirectory)
{
    for (const auto& folder : applicationsFolders(includeUserDomain, homeDirectory)) {
        if (isPathInsideFolder(path, folder))
            return true;
    }
    return false;
}

void clearPasteboardSavingCurrentString(Pasteboard& pasteboard)
{
    std::vector<std::string> strings = pasteboard.strings();
    if (!strings.empty()) {
        MyGlobals::sharedMyGlobals().setPasteboardString(strings.front());
        DDLogDebug("String saved from pasteboard");
    } else {
        MyGlobals::sharedMyGlobals().setPasteboardString(std::string());
    }
    pasteboard.clearContents();
}

void clearPasteboardCopyingBrowserExamKey(Pasteboard& pasteboard, const std::optional<Data>& browserExamKey)
{
    pasteboard.clearContents();
    if (!browserExamKey)
        return;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(browserExamKey->size() * 2);
    for (uint8_t byte : *browserExamKey) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    if (!pasteboard.writeString(hex))
        DDLogError("Could not put the browser exam key on the pasteboard");
}

}
