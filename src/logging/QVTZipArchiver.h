#pragma once

#include "platform/core/Data.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// How the entries of an archive are protected (the setting `logZipEncryption`).
enum class QVTZipEncryption : uint32_t {
    None = 0,
    AES256 = 1, // WinZip AES, AE-2, 256-bit keys
    ZipCrypto = 2, // the traditional PKWARE encryption
};

// One file of an archive: its name (UTF-8) and its bytes.
struct QVTZipEntry {
    std::string name;
    Data contents;
};

// Builds zip archives in memory: local entries in input order, the central
// directory and the end record, following the published zip format and the
// WinZip AES extension, so that the archives open with the log password in
// common tools. Each entry is raw-deflated when that makes it shorter, else
// stored. No comment, data descriptor or Zip64 record.
//
// The format counts entries in 16 bits and sizes and offsets in 32 bits (the
// all-ones values mean Zip64 to readers): an archive that would need more —
// over 65535 entries, a name over 65535 bytes, a size or offset of 4 GiB - 1
// or more — is refused (nullopt, logged) instead of written with cut fields.
// Names that are not plain ASCII get the UTF-8 flag (bit 11), so that tools
// show them as written; ASCII names are stored exactly as before.
//
// Failures are logged through DDLog (never from a logger's queue) and give
// nullopt. Stateless: safe on any thread. Everything lives in memory at once
// (input, compressed and encrypted copies, archive): meant for log files of a
// few megabytes.
class QVTZipArchiver {
public:
    static constexpr size_t kMaximumEntries = 0xffff;
    static constexpr size_t kMaximumNameLength = 0xffff;
    static constexpr uint64_t kMaximumSizeOrOffset = 0xfffffffe;

    // The mode for a value of `logZipEncryption`: trimmed and lowercased,
    // "none" => None, "zipcrypto" => ZipCrypto, "aes256" or empty or absent =>
    // AES256; anything else logs "Unknown logZipEncryption '<value>' - using
    // aes256" and gives AES256.
    static QVTZipEncryption encryptionForSettingsValue(std::optional<std::string_view> value);

    // The archive of the entries; nullopt when the list is empty, no entry
    // could be written, an encrypted mode has no password, an entry cannot be
    // encrypted, or the archive would pass the format's limits. Entries without
    // a name are skipped with a warning; names that are not UTF-8 silently.
    [[nodiscard]] static std::optional<Data> zipDataWithEntries(const std::vector<QVTZipEntry>& entries,
        QVTZipEncryption encryption, std::span<const uint8_t> passwordBytes);
    // A one-entry archive; nullopt when the name is empty.
    [[nodiscard]] static std::optional<Data> zipDataWithEntryNamed(const std::string& name, const Data& contents,
        QVTZipEncryption encryption, std::span<const uint8_t> passwordBytes);

    // The total-entries field of the archive's end record (searched backwards
    // over the last 65557 bytes), or -1 when there is none.
    static int64_t entryCountInZipData(std::span<const uint8_t> data);

    // Lowers kMaximumSizeOrOffset so that tests can reach it with small data;
    // 0 restores it.
    static void setMaximumSizeOrOffsetForTesting(uint64_t bytes);
};

// The traditional PKWARE encryption of one entry's data: the 12-byte header
// (11 random bytes and the high byte of `crc32`, which lets tools check the
// password) followed by the data, all encrypted under the password bytes.
Data QVTZipCryptoEncrypt(std::span<const uint8_t> data, std::span<const uint8_t> passwordBytes, uint32_t crc32);

}
