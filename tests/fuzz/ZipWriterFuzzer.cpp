// Builds archives from arbitrary entries (names and contents cut from the
// input at zero bytes; the first byte picks the protection mode) and reads
// them back: the end record must count the entries written, and each entry of
// the central directory must point at a local header with the same name. The
// input itself also goes through the end-record search. Logging is off.

#include "global/MyGlobals.h"
#include "logging/QVTZipArchiver.h"
#include "platform/core/Unicode.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace lorvane;

namespace {

uint16_t u16(const Data& data, size_t at)
{
    if (at + 2 > data.size())
        std::abort();
    return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
}

uint32_t u32(const Data& data, size_t at)
{
    return u16(data, at) | static_cast<uint32_t>(u16(data, at + 2)) << 16;
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The writer's warnings about skipped entries would flood the console.
    MyGlobals::sharedMyGlobals().setLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int64_t count = QVTZipArchiver::entryCountInZipData(std::span(data, size));
    if (count < -1 || count > 0xffff)
        std::abort();
    if (size == 0)
        return 0;

    auto encryption = static_cast<QVTZipEncryption>(data[0] % 3);
    std::vector<QVTZipEntry> entries;
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += static_cast<char>(data[i]);
        }
    }
    pieces.push_back(piece);
    std::vector<std::string> written;
    for (size_t i = 0; i + 1 < pieces.size() && entries.size() < 16; i += 2) {
        entries.push_back({ pieces[i], Data(pieces[i + 1].begin(), pieces[i + 1].end()) });
        if (!pieces[i].empty() && unicode::isValidUtf8(pieces[i]))
            written.push_back(pieces[i]);
    }
    static const std::string kPassword = "fuzz";
    std::span<const uint8_t> password(reinterpret_cast<const uint8_t*>(kPassword.data()), kPassword.size());
    auto archive = QVTZipArchiver::zipDataWithEntries(entries, encryption, password);
    if (written.empty() != !archive)
        std::abort();
    if (!archive)
        return 0;
    if (QVTZipArchiver::entryCountInZipData(*archive) != static_cast<int64_t>(written.size()))
        std::abort();

    size_t end = archive->size() - 22;
    size_t at = u32(*archive, end + 16);
    for (const std::string& name : written) {
        if (u32(*archive, at) != 0x02014b50)
            std::abort();
        size_t nameLength = u16(*archive, at + 28);
        size_t local = u32(*archive, at + 42);
        if (nameLength != name.size() || u32(*archive, local) != 0x04034b50 || u16(*archive, local + 26) != nameLength
            || std::memcmp(&(*archive)[local + 30], name.data(), nameLength) != 0)
            std::abort();
        at += 46 + nameLength + u16(*archive, at + 30);
    }
    if (at != end)
        std::abort();
    return 0;
}
