#include "platform/ui/FileDialog.h"

#include <algorithm>
#include <cstdlib>

namespace lorvane {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithSuffix(std::string_view path, std::string_view suffix)
{
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // ".qvt" alone is a hidden file's name, not a name with the suffix.
    if (name.size() < suffix.size() + 2)
        return false;
    const std::string_view tail = name.substr(name.size() - suffix.size() - 1);
    return tail[0] == '.'
        && std::equal(suffix.begin(), suffix.end(), tail.begin() + 1,
            [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}

bool hasAllowedSuffix(std::string_view path, const std::vector<std::string>& suffixes)
{
    return std::any_of(
        suffixes.begin(), suffixes.end(), [&](const std::string& suffix) { return endsWithSuffix(path, suffix); });
}

}

std::string FileDialog::withAllowedSuffix(std::string_view path) const
{
    if (kind != FileDialogKind::Save || allowedSuffixes.empty() || hasAllowedSuffix(path, allowedSuffixes))
        return std::string(path);
    return std::string(path) + "." + allowedSuffixes.front();
}

bool FileDialog::allows(std::string_view path) const
{
    if (path.empty() || path.front() != '/')
        return false;
    return kind != FileDialogKind::Open || allowedSuffixes.empty() || hasAllowedSuffix(path, allowedSuffixes);
}

std::string FileDialog::documentsFolder()
{
    if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"); documents && documents[0] == '/')
        return documents;
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/") + "/Documents";
}

}
