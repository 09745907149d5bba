#include "app/QVTInterruptedExamMarks.h"

#include "settings/QVTKeychainManager.h"

#include <algorithm>
#include <map>
#include <utility>

namespace lorvane {

namespace {

constexpr std::string_view kOpened = "Interrupted-exam mark set, until the exam ends properly: exam ";
constexpr std::string_view kEnded = "Interrupted-exam mark cleared, the exam ended properly: exam ";
constexpr size_t kDigestLength = 64;

bool isLowerHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The marks of the text in order: (offset, digest, opened).
std::vector<std::pair<size_t, std::pair<std::string, bool>>> marksOf(std::string_view text)
{
    std::vector<std::pair<size_t, std::pair<std::string, bool>>> marks;
    for (const auto& [prefix, opened] : { std::pair(kOpened, true), std::pair(kEnded, false) }) {
        for (size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
            const std::string_view digest = text.substr(at + prefix.size(), kDigestLength);
            if (digest.size() == kDigestLength && isLowerHex(digest))
                marks.push_back({ at, { std::string(digest), opened } });
        }
    }
    std::sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return marks;
}

}

std::string QVTInterruptedExamMarks::examDigest(std::string_view startURL)
{
    return QVTKeychainManager::generateSHAHashString(startURL);
}

std::string QVTInterruptedExamMarks::openedLine(std::string_view startURL)
{
    return std::string(kOpened) + examDigest(startURL);
}

std::string QVTInterruptedExamMarks::endedLine(std::string_view startURL)
{
    return std::string(kEnded) + examDigest(startURL);
}

std::set<std::string> QVTInterruptedExamMarks::openExams(const std::vector<std::string>& textsOldestFirst)
{
    std::map<std::string, bool> opened;
    for (const std::string& text : textsOldestFirst) {
        for (const auto& [offset, mark] : marksOf(text))
            opened[mark.first] = mark.second;
    }
    std::set<std::string> open;
    for (const auto& [digest, isOpen] : opened) {
        if (isOpen)
            open.insert(digest);
    }
    return open;
}

bool QVTInterruptedExamMarks::marksOneOf(std::string_view text, const std::set<std::string>& digests)
{
    for (const auto& [offset, mark] : marksOf(text)) {
        if (mark.second && digests.contains(mark.first))
            return true;
    }
    return false;
}

}
