#pragma once

#include "platform/core/Data.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lorvane {

class Cipher;
class Hmac;

// What reading a protected log found.
struct QVTLogDecryptionOutcome {
    size_t decryptedRecords = 0;
    size_t unreadableRecords = 0;
    // Plain lines before the first header held bytes that are not UTF-8,
    // which the text shows as U+FFFD.
    bool replacedInvalidText = false;

    // Whether the text holds everything the file holds: every record read and
    // no byte replaced. Only then may the text stand in for the file.
    bool isComplete() const { return unreadableRecords == 0 && !replacedInvalidText; }
};

// The protected log format: log files are never written in readable form.
//
// A protected log file is UTF-8 text in lines, each ended by "\n":
// - a header line "#QVTLOG1 " followed by the padded Base64 of a 16-byte
//   random salt (33 characters) starts a key segment;
// - every record line after it, up to the next header, is the padded Base64
//   of IV (16 random bytes) | AES-256-CBC with PKCS#7 padding of the record's
//   UTF-8 text | HMAC-SHA256 over IV and ciphertext (32 bytes), under the key
//   material of that header;
// - lines before the first header are plain text.
// Key material: PBKDF2-HMAC-SHA1 over the password bytes and the header's salt,
// 20000 rounds, 64 bytes: the AES key (bytes 0-31) and the HMAC key (32-63).
//
// Reading is built for damaged and hostile files: a record that does not
// decode, authenticate or decrypt (a wrong password, a changed or truncated
// line, bytes that are not UTF-8) becomes a marker naming its line, and
// everything after it is still read. Key material is derived once per salt of
// a file (a file may repeat a header); a file with more than
// kMaximumKeySegmentSalts different salts gets no key for the further ones,
// whose records read as unreadable, so that a planted file cannot hold the
// reader for minutes of key derivation.
//
// Stateless: every function may run on any thread at the same time.
class QVTLogProtector {
public:
    static constexpr std::string_view kHeaderPrefix = "#QVTLOG1 ";
    static constexpr size_t kSaltLength = 16;
    static constexpr size_t kKeyMaterialLength = 64;
    static constexpr uint32_t kKeyDerivationRounds = 20000;
    static constexpr size_t kMaximumKeySegmentSalts = 64;
    // Files beyond this size are not read.
    static constexpr size_t kMaximumLogFileSize = 256 * 1024 * 1024;

    // 16 new random bytes.
    static Data newSalt();
    // nullopt when the password is empty or the salt is not 16 bytes.
    [[nodiscard]] static std::optional<SecureData> keyMaterialForPasswordBytes(std::span<const uint8_t> passwordBytes,
        std::span<const uint8_t> salt);
    // The header line without its line feed; nullopt unless the salt has 16 bytes.
    [[nodiscard]] static std::optional<std::string> headerLineForSalt(std::span<const uint8_t> salt);
    // The salt of a header line: the prefix, then strict Base64 of 16 bytes
    // (white space around it is ignored).
    [[nodiscard]] static std::optional<Data> saltFromHeaderLine(std::string_view line);

    // The record line (without line feed) for `text`; nullopt unless the key
    // material has 64 bytes.
    [[nodiscard]] static std::optional<std::string> protectRecord(std::string_view text,
        std::span<const uint8_t> keyMaterial);
    // The text of a record line; nullopt when it is not a record under this
    // key material (checked in constant time before anything is decrypted)
    // or its text is not UTF-8.
    [[nodiscard]] static std::optional<std::string> unprotectRecord(std::string_view line,
        std::span<const uint8_t> keyMaterial);

    // Whether the file starts with a valid header line (its first 41 bytes
    // must be UTF-8 text).
    static bool isProtectedLogFileAtPath(const std::string& path);

    // The readable text of a protected log: records' texts as decrypted (no
    // separator added), "[UNREADABLE RECORD at line N - wrong password,
    // corrupted or tampered]\n" for each record that cannot be read, plain
    // lines before the first header each with a line feed (bytes that are not
    // UTF-8 replaced by U+FFFD). The report (when asked for) is "decrypted N
    // record(s), M unreadable"; nullopt with "no #QVTLOG1 header - the file is
    // not protected" when no line is a header, and with "could not read the
    // file: <reason>" when the file cannot be read. The outcome (when asked
    // for) is filled whenever text comes back.
    [[nodiscard]] static std::optional<std::string> decryptedTextForLogFileAtPath(const std::string& path,
        std::span<const uint8_t> passwordBytes, std::string* report, QVTLogDecryptionOutcome* outcome = nullptr);
    // The same over contents already read.
    [[nodiscard]] static std::optional<std::string> decryptedTextForLogContents(std::string_view contents,
        std::span<const uint8_t> passwordBytes, std::string* report, QVTLogDecryptionOutcome* outcome = nullptr);

    // Derives key material with `rounds` instead of kKeyDerivationRounds
    // (fuzzing needs cheap keys); 0 restores the real count.
    static void setKeyDerivationRoundsForTesting(uint32_t rounds);
};

// Record lines of the protected log format (see QVTLogProtector::protectRecord)
// under one key material, for a writer of many records: the AES key schedule
// and the keyed HMAC state are made once (each record restarts both), and the
// IVs come from the cryptographic generator in batches. The lines are the same as protectRecord's. The key material stays
// inside the library's contexts, which wipe it when the object goes.
//
// One thread at a time.
class QVTLogRecordProtector {
public:
    // nullptr unless the key material has 64 bytes.
    [[nodiscard]] static std::unique_ptr<QVTLogRecordProtector> create(std::span<const uint8_t> keyMaterial);
    ~QVTLogRecordProtector();
    QVTLogRecordProtector(const QVTLogRecordProtector&) = delete;
    QVTLogRecordProtector& operator=(const QVTLogRecordProtector&) = delete;

    // The record line (without line feed) for `text`.
    std::string protectRecord(std::string_view text);
    // The same appended to `line`.
    void appendRecord(std::string_view text, std::string& line);

private:
    QVTLogRecordProtector(std::unique_ptr<Cipher> cipher, std::unique_ptr<Hmac> keyedHmac);
    // The next unused IV of the batch, drawing a new batch when it is used up.
    std::span<const uint8_t> nextIv();

    std::unique_ptr<Cipher> cipher_;
    std::unique_ptr<Hmac> keyedHmac_;
    Data ivs_;
    size_t usedIvBytes_ = 0;
    // IV, ciphertext and tag of the record being made (kept for its capacity).
    Data record_;
};

}
