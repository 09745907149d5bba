#include "logging/QVTZipArchiver.h"

#include "logging/core/Log.h"
#include "platform/core/DateFormat.h"
#include "platform/core/Unicode.h"
#include "platform/crypto/Cipher.h"
#include "platform/crypto/Hmac.h"
#include "platform/crypto/Pbkdf2.h"
#include "platform/crypto/Random.h"
#include "platform/runtime/Runtime.h"
#include "settings/NSDataZIPExtension.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace lorvane {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr size_t kEndRecordLength = 22;
constexpr size_t kMaximumCommentLength = 0xffff;

constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionNeededAes = 51;
constexpr uint16_t kVersionMadeBy = 0x031e; // UNIX, 3.0
constexpr uint32_t kExternalAttributes = 0x81a40000; // regular file, mode 0644
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodAes = 99;

constexpr size_t kAesSaltLength = 16;
constexpr size_t kAesKeyLength = 32;
constexpr size_t kAesVerifierLength = 2;
constexpr size_t kAesMacLength = 10;
constexpr uint32_t kAesKeyRounds = 1000;
constexpr size_t kAesBlock = 16;
constexpr size_t kZipCryptoHeaderLength = 12;

std::atomic<uint64_t> gMaximumSizeOrOffsetForTesting { 0 };

uint64_t maximumSizeOrOffset()
{
    uint64_t forTesting = gMaximumSizeOrOffsetForTesting.load();
    return forTesting ? forTesting : QVTZipArchiver::kMaximumSizeOrOffset;
}

void put16(Data& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(Data& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void putBytes(Data& out, std::span<const uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

uint16_t read16(std::span<const uint8_t> data, size_t at)
{
    return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
}

std::span<const uint8_t> bytesOf(std::string_view text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// CRC-32 one byte at a time, as the traditional encryption's key schedule uses it.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table {};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

uint32_t crcUpdate(uint32_t crc, uint8_t byte)
{
    return kCrcTable[(crc ^ byte) & 0xff] ^ (crc >> 8);
}

class ZipCryptoKeys {
public:
    explicit ZipCryptoKeys(std::span<const uint8_t> password)
    {
        for (uint8_t byte : password)
            update(byte);
    }
    ~ZipCryptoKeys() { secureZero(keys_, sizeof keys_); }
    ZipCryptoKeys(const ZipCryptoKeys&) = delete;
    ZipCryptoKeys& operator=(const ZipCryptoKeys&) = delete;

    uint8_t encrypt(uint8_t plain)
    {
        uint32_t t = (keys_[2] | 2) & 0xffff;
        auto cipher = static_cast<uint8_t>(plain ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8));
        update(plain);
        return cipher;
    }

private:
    void update(uint8_t byte)
    {
        keys_[0] = crcUpdate(keys_[0], byte);
        keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813 + 1;
        keys_[2] = crcUpdate(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
    }

    uint32_t keys_[3] = { 0x12345678, 0x23456789, 0x34567890 };
};

// Appends salt, verifier, the data encrypted with AES-256 in the counter mode
// of WinZip AES (64-bit little-endian block counter from 1), and the 10-byte
// authentication code. False when the key derivation or the cipher fails.
bool appendAesPayload(Data& out, std::span<const uint8_t> data, std::span<const uint8_t> password)
{
    Data salt = randomData(kAesSaltLength);
    SecureData keys = pbkdf2(DigestAlgorithm::SHA1, password, salt, kAesKeyRounds, 2 * kAesKeyLength + kAesVerifierLength);
    std::span<const uint8_t> keyBytes(keys);
    auto cipher = Cipher::create(CipherAlgorithm::AesEcb, CipherPadding::None, CipherOperation::Encrypt,
        keyBytes.first(kAesKeyLength), {}, nullptr);
    if (!cipher)
        return false;
    putBytes(out, salt);
    putBytes(out, keyBytes.subspan(2 * kAesKeyLength, kAesVerifierLength));

    size_t ciphertextStart = out.size();
    out.resize(out.size() + data.size());
    constexpr size_t kBlocksPerRound = 4096;
    Data counters;
    SecureData keyStream;
    uint64_t counter = 1;
    for (size_t done = 0; done < data.size();) {
        size_t length = std::min(data.size() - done, kBlocksPerRound * kAesBlock);
        size_t blocks = (length + kAesBlock - 1) / kAesBlock;
        counters.assign(blocks * kAesBlock, 0);
        for (size_t b = 0; b < blocks; ++b, ++counter) {
            for (int i = 0; i < 8; ++i)
                counters[b * kAesBlock + static_cast<size_t>(i)] = static_cast<uint8_t>(counter >> (8 * i));
        }
        keyStream.clear();
        cipher->update(counters, keyStream);
        if (keyStream.size() != counters.size())
            return false;
        uint8_t* target = out.data() + ciphertextStart + done;
        for (size_t i = 0; i < length; ++i)
            target[i] = data[done + i] ^ keyStream[i];
        done += length;
    }
    Hmac mac(DigestAlgorithm::SHA1, keyBytes.subspan(kAesKeyLength, kAesKeyLength));
    mac.update(std::span<const uint8_t>(out).subspan(ciphertextStart, data.size()));
    Data code = mac.finish();
    putBytes(out, std::span<const uint8_t>(code).first(kAesMacLength));
    return true;
}

bool hasNonAsciiByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

// What the local header and the central directory say of one entry.
struct EntryFields {
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint32_t crc;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    Data extra;
};

void appendCommonFields(Data& out, const EntryFields& fields, uint16_t dosTime, uint16_t dosDate, size_t nameLength)
{
    put16(out, fields.versionNeeded);
    put16(out, fields.flags);
    put16(out, fields.method);
    put16(out, dosTime);
    put16(out, dosDate);
    put32(out, fields.crc);
    put32(out, fields.compressedSize);
    put32(out, fields.uncompressedSize);
    put16(out, static_cast<uint16_t>(nameLength));
    put16(out, static_cast<uint16_t>(fields.extra.size()));
}

bool refuseLimits(const char* what)
{
    DDLogError("Refusing to build a zip archive beyond the format's limits: %s", what);
    return false;
}

}

QVTZipEncryption QVTZipArchiver::encryptionForSettingsValue(std::optional<std::string_view> value)
{
    if (!value)
        return QVTZipEncryption::AES256;
    std::string_view trimmed = *value;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!trimmed.empty() && isSpace(trimmed.front()))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && isSpace(trimmed.back()))
        trimmed.remove_suffix(1);
    std::string lowered(trimmed);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lowered.empty() || lowered == "aes256")
        return QVTZipEncryption::AES256;
    if (lowered == "zipcrypto")
        return QVTZipEncryption::ZipCrypto;
    if (lowered == "none")
        return QVTZipEncryption::None;
    std::string given(*value);
    DDLogWarn("Unknown logZipEncryption '%s' - using aes256", given.c_str());
    return QVTZipEncryption::AES256;
}

std::optional<Data> QVTZipArchiver::zipDataWithEntries(const std::vector<QVTZipEntry>& entries,
    QVTZipEncryption encryption, std::span<const uint8_t> passwordBytes)
{
    if (entries.empty())
        return std::nullopt;
    if (encryption != QVTZipEncryption::None && passwordBytes.empty()) {
        DDLogError("Refusing to build an encrypted zip without a password");
        return std::nullopt;
    }
    const uint64_t limit = maximumSizeOrOffset();
    auto parts = dateformat::components(Runtime::shared().wallNow(), dateformat::TimeZone::Local);
    auto dosTime = static_cast<uint16_t>(parts.hour * 2048 + parts.minute * 32 + parts.second / 2);
    auto dosDate = static_cast<uint16_t>((parts.year < 1980 ? 0 : (parts.year - 1980) * 512) + parts.month * 32 + parts.day);

    Data archive;
    Data directory;
    size_t written = 0;
    for (const QVTZipEntry& entry : entries) {
        if (entry.name.empty()) {
            DDLogWarn("Skipping an archive entry with no name or no contents");
            continue;
        }
        if (!unicode::isValidUtf8(entry.name))
            continue;
        if (written == kMaximumEntries) {
            refuseLimits("more than 65535 entries");
            return std::nullopt;
        }
        if (entry.name.size() > kMaximumNameLength) {
            refuseLimits("an entry name longer than 65535 bytes");
            return std::nullopt;
        }
        if (entry.contents.size() > limit) {
            refuseLimits("an entry of 4 GiB or more");
            return std::nullopt;
        }
        uint64_t localHeaderOffset = archive.size();
        if (localHeaderOffset > limit) {
            refuseLimits("an archive of 4 GiB or more");
            return std::nullopt;
        }

        const Data& contents = entry.contents;
        uint32_t crc = NSDataZIPExtension::crc32(contents);
        auto deflated = NSDataZIPExtension::rawDeflate(contents);
        bool useDeflated = deflated && deflated->size() < contents.size();
        std::span<const uint8_t> entryData = useDeflated ? std::span<const uint8_t>(*deflated) : std::span<const uint8_t>(contents);
        uint16_t actualMethod = useDeflated ? kMethodDeflated : kMethodStored;

        auto uncompressedSize = static_cast<uint32_t>(contents.size());
        EntryFields fields { kVersionNeeded, 0, actualMethod, crc, 0, uncompressedSize, {} };
        size_t overhead = 0;
        switch (encryption) {
        case QVTZipEncryption::None:
            break;
        case QVTZipEncryption::ZipCrypto:
            fields.flags = kFlagEncrypted;
            overhead = kZipCryptoHeaderLength;
            break;
        case QVTZipEncryption::AES256:
            fields.versionNeeded = kVersionNeededAes;
            fields.flags = kFlagEncrypted;
            fields.method = kMethodAes;
            fields.crc = 0;
            put16(fields.extra, 0x9901);
            put16(fields.extra, 7);
            put16(fields.extra, 2); // AE-2
            fields.extra.push_back('A');
            fields.extra.push_back('E');
            fields.extra.push_back(3); // AES-256
            put16(fields.extra, actualMethod);
            overhead = kAesSaltLength + kAesVerifierLength + kAesMacLength;
            break;
        }
        uint64_t payloadLength = entryData.size() + overhead;
        if (payloadLength > limit) {
            refuseLimits("an entry of 4 GiB or more");
            return std::nullopt;
        }
        fields.compressedSize = static_cast<uint32_t>(payloadLength);
        if (hasNonAsciiByte(entry.name))
            fields.flags |= kFlagUtf8Name;

        std::span<const uint8_t> name = bytesOf(entry.name);
        put32(archive, kLocalHeaderSignature);
        appendCommonFields(archive, fields, dosTime, dosDate, name.size());
        putBytes(archive, name);
        putBytes(archive, fields.extra);
        switch (encryption) {
        case QVTZipEncryption::None:
            putBytes(archive, entryData);
            break;
        case QVTZipEncryption::ZipCrypto:
            putBytes(archive, QVTZipCryptoEncrypt(entryData, passwordBytes, crc));
            break;
        case QVTZipEncryption::AES256:
            if (!appendAesPayload(archive, entryData, passwordBytes)) {
                DDLogError("Could not encrypt the archive entry '%s'", entry.name.c_str());
                return std::nullopt;
            }
            break;
        }

        put32(directory, kCentralHeaderSignature);
        put16(directory, kVersionMadeBy);
        appendCommonFields(directory, fields, dosTime, dosDate, name.size());
        put16(directory, 0); // comment length
        put16(directory, 0); // disk number start
        put16(directory, 0); // internal attributes
        put32(directory, kExternalAttributes);
        put32(directory, static_cast<uint32_t>(localHeaderOffset));
        putBytes(directory, name);
        putBytes(directory, fields.extra);
        ++written;
    }
    if (written == 0)
        return std::nullopt;
    if (archive.size() > limit || directory.size() > limit) {
        refuseLimits("an archive of 4 GiB or more");
        return std::nullopt;
    }
    uint64_t directoryOffset = archive.size();
    archive.reserve(archive.size() + directory.size() + kEndRecordLength);
    putBytes(archive, directory);
    put32(archive, kEndRecordSignature);
    put16(archive, 0); // this disk
    put16(archive, 0); // disk of the central directory
    put16(archive, static_cast<uint16_t>(written));
    put16(archive, static_cast<uint16_t>(written));
    put32(archive, static_cast<uint32_t>(directory.size()));
    put32(archive, static_cast<uint32_t>(directoryOffset));
    put16(archive, 0); // comment length
    return archive;
}

std::optional<Data> QVTZipArchiver::zipDataWithEntryNamed(const std::string& name, const Data& contents,
    QVTZipEncryption encryption, std::span<const uint8_t> passwordBytes)
{
    if (name.empty())
        return std::nullopt;
    return zipDataWithEntries({ QVTZipEntry { name, contents } }, encryption, passwordBytes);
}

int64_t QVTZipArchiver::entryCountInZipData(std::span<const uint8_t> data)
{
    if (data.size() < kEndRecordLength)
        return -1;
    size_t window = std::min(data.size(), kEndRecordLength + kMaximumCommentLength);
    size_t lowest = data.size() - window;
    for (size_t at = data.size() - kEndRecordLength;; --at) {
        if (data[at] == 0x50 && data[at + 1] == 0x4b && data[at + 2] == 0x05 && data[at + 3] == 0x06)
            return read16(data, at + 10);
        if (at == lowest)
            return -1;
    }
}

void QVTZipArchiver::setMaximumSizeOrOffsetForTesting(uint64_t bytes)
{
    gMaximumSizeOrOffsetForTesting.store(bytes);
}

Data QVTZipCryptoEncrypt(std::span<const uint8_t> data, std::span<const uint8_t> passwordBytes, uint32_t crc32)
{
    ZipCryptoKeys keys(passwordBytes);
    Data header = randomData(kZipCryptoHeaderLength);
    header[kZipCryptoHeaderLength - 1] = static_cast<uint8_t>(crc32 >> 24);
    Data out;
    out.reserve(kZipCryptoHeaderLength + data.size());
    for (uint8_t byte : header)
        out.push_back(keys.encrypt(byte));
    for (uint8_t byte : data)
        out.push_back(keys.encrypt(byte));
    return out;
}

}
