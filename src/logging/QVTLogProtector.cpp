#include "logging/QVTLogProtector.h"

#include "platform/core/Assert.h"
#include "platform/core/Base64.h"
#include "platform/core/Files.h"
#include "platform/core/Unicode.h"
#include "platform/crypto/Cipher.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/Hmac.h"
#include "platform/crypto/Pbkdf2.h"
#include "platform/crypto/Random.h"

#include <atomic>
#include <cstdio>
#include <map>

namespace lorvane {

namespace {

constexpr size_t kIvLength = 16;
constexpr size_t kTagLength = 32;
constexpr size_t kKeyLength = 32;
// IV, at least one byte of ciphertext, tag.
constexpr size_t kMinimumRecordLength = kIvLength + 1 + kTagLength;
// IVs drawn from the generator at once by a record protector.
constexpr size_t kIvsPerBatch = 256;

std::atomic<uint32_t> gRoundsForTesting { 0 };

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::span<const uint8_t> bytesOf(std::string_view text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string unreadableMarker(size_t lineNumber)
{
    char text[96];
    std::snprintf(text, sizeof text, "[UNREADABLE RECORD at line %zu - wrong password, corrupted or tampered]\n",
        lineNumber);
    return text;
}

}

Data QVTLogProtector::newSalt()
{
    return randomData(kSaltLength);
}

std::optional<SecureData> QVTLogProtector::keyMaterialForPasswordBytes(std::span<const uint8_t> passwordBytes,
    std::span<const uint8_t> salt)
{
    if (passwordBytes.empty() || salt.size() != kSaltLength)
        return std::nullopt;
    uint32_t rounds = gRoundsForTesting.load();
    return pbkdf2(DigestAlgorithm::SHA1, passwordBytes, salt, rounds ? rounds : kKeyDerivationRounds, kKeyMaterialLength);
}

std::optional<std::string> QVTLogProtector::headerLineForSalt(std::span<const uint8_t> salt)
{
    if (salt.size() != kSaltLength)
        return std::nullopt;
    return std::string(kHeaderPrefix) + base64::encode(salt.data(), salt.size());
}

std::optional<Data> QVTLogProtector::saltFromHeaderLine(std::string_view line)
{
    if (line.substr(0, kHeaderPrefix.size()) != kHeaderPrefix)
        return std::nullopt;
    auto salt = base64::decodeStrict(trimmed(line.substr(kHeaderPrefix.size())));
    if (!salt || salt->size() != kSaltLength)
        return std::nullopt;
    return salt;
}

std::optional<std::string> QVTLogProtector::protectRecord(std::string_view text, std::span<const uint8_t> keyMaterial)
{
    auto protector = QVTLogRecordProtector::create(keyMaterial);
    if (!protector)
        return std::nullopt;
    return protector->protectRecord(text);
}

std::optional<std::string> QVTLogProtector::unprotectRecord(std::string_view line, std::span<const uint8_t> keyMaterial)
{
    if (line.empty() || keyMaterial.size() != kKeyMaterialLength)
        return std::nullopt;
    auto record = base64::decodeStrict(trimmed(line));
    if (!record || record->size() < kMinimumRecordLength)
        return std::nullopt;
    std::span<const uint8_t> bytes(*record);
    std::span<const uint8_t> authenticated = bytes.first(bytes.size() - kTagLength);
    Data tag = Hmac::compute(DigestAlgorithm::SHA256, keyMaterial.subspan(kKeyLength), authenticated);
    if (!constantTimeEquals(tag, bytes.last(kTagLength)))
        return std::nullopt;
    auto plaintext = Cipher::crypt(CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Decrypt,
        keyMaterial.first(kKeyLength), authenticated.first(kIvLength), authenticated.subspan(kIvLength), nullptr);
    if (!plaintext)
        return std::nullopt;
    std::string text(plaintext->begin(), plaintext->end());
    if (!unicode::isValidUtf8(text))
        return std::nullopt;
    return text;
}

bool QVTLogProtector::isProtectedLogFileAtPath(const std::string& path)
{
    auto head = files::readFileHead(path, kHeaderPrefix.size() + 32, nullptr);
    if (!head)
        return false;
    std::string text(head->begin(), head->end());
    if (!unicode::isValidUtf8(text))
        return false;
    return saltFromHeaderLine(std::string_view(text).substr(0, text.find('\n'))).has_value();
}

std::optional<std::string> QVTLogProtector::decryptedTextForLogFileAtPath(const std::string& path,
    std::span<const uint8_t> passwordBytes, std::string* report, QVTLogDecryptionOutcome* outcome)
{
    Error error;
    auto contents = files::readFile(path, kMaximumLogFileSize, &error);
    if (!contents) {
        if (report)
            *report = "could not read the file: " + error.localizedDescription + " (" + error.failureReason + ")";
        return std::nullopt;
    }
    return decryptedTextForLogContents(
        std::string_view(reinterpret_cast<const char*>(contents->data()), contents->size()), passwordBytes, report,
        outcome);
}

std::optional<std::string> QVTLogProtector::decryptedTextForLogContents(std::string_view contents,
    std::span<const uint8_t> passwordBytes, std::string* report, QVTLogDecryptionOutcome* outcome)
{
    std::string output;
    size_t decrypted = 0;
    size_t unreadable = 0;
    bool replaced = false;
    bool headerSeen = false;
    // Key material by salt (its bytes as text); nullopt where none could be derived.
    std::map<std::string, std::optional<SecureData>> keys;
    const SecureData* key = nullptr;

    size_t lineNumber = 0;
    for (size_t start = 0; start <= contents.size();) {
        size_t end = contents.find('\n', start);
        if (end == std::string_view::npos)
            end = contents.size();
        std::string_view line = contents.substr(start, end - start);
        start = end + 1;
        ++lineNumber;

        if (auto salt = saltFromHeaderLine(line)) {
            headerSeen = true;
            std::string saltKey(salt->begin(), salt->end());
            auto found = keys.find(saltKey);
            if (found == keys.end()) {
                std::optional<SecureData> derived;
                if (keys.size() < kMaximumKeySegmentSalts)
                    derived = keyMaterialForPasswordBytes(passwordBytes, *salt);
                found = keys.emplace(std::move(saltKey), std::move(derived)).first;
            }
            key = found->second ? &*found->second : nullptr;
            continue;
        }
        if (!headerSeen) {
            if (!line.empty()) {
                replaced = replaced || !unicode::isValidUtf8(line);
                output += unicode::replacingInvalidUtf8(line);
                output += '\n';
            }
            continue;
        }
        if (trimmed(line).empty())
            continue;
        auto text = key ? unprotectRecord(line, *key) : std::nullopt;
        if (text) {
            output += *text;
            ++decrypted;
        } else {
            output += unreadableMarker(lineNumber);
            ++unreadable;
        }
    }

    if (!headerSeen) {
        if (report)
            *report = "no #QVTLOG1 header - the file is not protected";
        return std::nullopt;
    }
    if (report)
        *report = "decrypted " + std::to_string(decrypted) + " record(s), " + std::to_string(unreadable) + " unreadable";
    if (outcome)
        *outcome = QVTLogDecryptionOutcome { decrypted, unreadable, replaced };
    return output;
}

void QVTLogProtector::setKeyDerivationRoundsForTesting(uint32_t rounds)
{
    gRoundsForTesting.store(rounds);
}

std::unique_ptr<QVTLogRecordProtector> QVTLogRecordProtector::create(std::span<const uint8_t> keyMaterial)
{
    if (keyMaterial.size() != QVTLogProtector::kKeyMaterialLength)
        return nullptr;
    // The first record restarts the cipher with its own IV; this one is never used.
    const uint8_t placeholderIv[kIvLength] = {};
    auto cipher = Cipher::create(CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Encrypt,
        keyMaterial.first(kKeyLength), placeholderIv, nullptr);
    if (!cipher)
        return nullptr;
    auto hmac = std::make_unique<Hmac>(DigestAlgorithm::SHA256, keyMaterial.subspan(kKeyLength));
    return std::unique_ptr<QVTLogRecordProtector>(new QVTLogRecordProtector(std::move(cipher), std::move(hmac)));
}

QVTLogRecordProtector::QVTLogRecordProtector(std::unique_ptr<Cipher> cipher, std::unique_ptr<Hmac> keyedHmac)
    : cipher_(std::move(cipher))
    , keyedHmac_(std::move(keyedHmac))
{
}

QVTLogRecordProtector::~QVTLogRecordProtector() = default;

std::span<const uint8_t> QVTLogRecordProtector::nextIv()
{
    if (usedIvBytes_ == ivs_.size()) {
        ivs_ = randomData(kIvsPerBatch * kIvLength);
        usedIvBytes_ = 0;
    }
    std::span<const uint8_t> iv(ivs_.data() + usedIvBytes_, kIvLength);
    usedIvBytes_ += kIvLength;
    return iv;
}

std::string QVTLogRecordProtector::protectRecord(std::string_view text)
{
    std::string line;
    appendRecord(text, line);
    return line;
}

void QVTLogRecordProtector::appendRecord(std::string_view text, std::string& line)
{
    record_.clear();
    record_.reserve(kIvLength + text.size() + kIvLength + kTagLength);
    std::span<const uint8_t> iv = nextIv();
    record_.insert(record_.end(), iv.begin(), iv.end());
    cipher_->restart(iv);
    cipher_->update(bytesOf(text), record_);
    // Encrypting with padding cannot fail.
    bool finished = cipher_->finish(record_, nullptr);
    LORVANE_ASSERT(finished);
    keyedHmac_->restart();
    keyedHmac_->update(record_);
    size_t authenticated = record_.size();
    record_.resize(authenticated + kTagLength);
    keyedHmac_->finish(std::span(record_).subspan(authenticated));
    base64::appendEncoded(line, record_.data(), record_.size());
}

}
