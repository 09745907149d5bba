#include "settings/RNDecryptor.h"

#include "platform/core/Assert.h"
#include "platform/crypto/Cipher.h"
#include "platform/crypto/Hmac.h"
#include "settings/RNCryptorEngine.h"

#include <algorithm>

namespace lorvane {

RNDecryptor::RNDecryptor(std::string_view password, Handler handler)
    : RNCryptor(std::move(handler))
    , passwordMode_(true)
    , password_(password)
{
}

RNDecryptor::RNDecryptor(const SecureData& encryptionKey, const SecureData& HMACKey, Handler handler)
    : RNCryptor(std::move(handler))
    , passwordMode_(false)
    , encryptionKey_(encryptionKey)
    , HMACKey_(HMACKey)
{
}

RNDecryptor::~RNDecryptor()
{
    wipeSecrets();
}

void RNDecryptor::setSettings(const RNCryptorSettings& settings)
{
    LORVANE_ASSERT(!dataAdded_);
    settings_ = settings;
}

bool RNDecryptor::holdsSecretsForTesting() const
{
    return !password_.empty() || !encryptionKey_.empty() || !HMACKey_.empty();
}

void RNDecryptor::wipeSecrets()
{
    // Explicitly, not by assignment: a short password sits inside the string object itself.
    secureZero(password_);
    password_.clear();
    secureZero(encryptionKey_);
    encryptionKey_.clear();
    secureZero(HMACKey_);
    HMACKey_.clear();
}

void RNDecryptor::endWithError(RNCryptorErrorCode code, std::string description, std::string reason)
{
    wipeSecrets();
    cleanupAndNotifyWithError(Error::make(kRNCryptorErrorDomain, code, std::move(description), std::move(reason)));
}

void RNDecryptor::addData(std::span<const uint8_t> data)
{
    if (isFinished())
        return;
    dataAdded_ = true;
    inData_.insert(inData_.end(), data.begin(), data.end());
    if (!engine_ && !consumeHeader())
        return;
    processCiphertext();
}

bool RNDecryptor::consumeHeader()
{
    if (inData_.size() < 2)
        return false;
    uint8_t version = inData_[0];
    if (version == 2) {
        settings_.keySettings.hasV2Password = true;
        settings_.HMACKeySettings.hasV2Password = true;
    } else if (version != kRNCryptorFileVersion) {
        endWithError(kRNCryptorUnknownHeader, "Unknown header");
        return false;
    }
    size_t saltsSize = passwordMode_ ? settings_.keySettings.saltSize + settings_.HMACKeySettings.saltSize : 0;
    size_t headerSize = 2 + saltsSize + settings_.IVSize;
    if (inData_.size() < headerSize)
        return false;

    options_ = inData_[1];
    auto header = std::span(inData_).first(headerSize);
    size_t offset = 2;
    if (passwordMode_) {
        auto encryptionSalt = header.subspan(offset, settings_.keySettings.saltSize);
        offset += encryptionSalt.size();
        auto HMACSalt = header.subspan(offset, settings_.HMACKeySettings.saltSize);
        offset += HMACSalt.size();
        encryptionKey_ = keyForPassword(password_, encryptionSalt, settings_.keySettings);
        HMACKey_ = keyForPassword(password_, HMACSalt, settings_.HMACKeySettings);
    }
    auto IV = header.subspan(offset, settings_.IVSize);

    LORVANE_ASSERT(settings_.HMACLength >= 1 && settings_.HMACLength <= digestLength(settings_.HMACAlgorithm));
    Error error;
    engine_ = RNCryptorEngine::create(CipherOperation::Decrypt, settings_, encryptionKey_, IV, &error);
    if (!engine_) {
        wipeSecrets();
        cleanupAndNotifyWithError(std::move(error));
        return false;
    }
    HMAC_ = std::make_unique<Hmac>(settings_.HMACAlgorithm, HMACKey_);
    HMACLength_ = settings_.HMACLength;
    wipeSecrets();
    HMAC_->update(header);
    ciphertextStart_ = headerSize;
    return true;
}

void RNDecryptor::processCiphertext()
{
    // The last HMACLength bytes may be the HMAC: they always stay behind.
    size_t end = std::max(ciphertextStart_, inData_.size() > HMACLength_ ? inData_.size() - HMACLength_ : 0);
    size_t from = ciphertextStart_ + authenticated_;
    if (end <= from)
        return;
    HMAC_->update(std::span(inData_).subspan(from, end - from));
    if (delivery_ == Delivery::AfterVerification) {
        authenticated_ = end - ciphertextStart_;
        return;
    }
    engine_->addData(std::span(inData_).subspan(ciphertextStart_, end - ciphertextStart_), outData_);
    inData_.erase(inData_.begin(), inData_.begin() + static_cast<ptrdiff_t>(end));
    ciphertextStart_ = 0;
    flushOutput();
}

void RNDecryptor::finish()
{
    if (isFinished())
        return;
    if (!engine_) {
        endWithError(kRNCryptorUnknownHeader, "Unknown header", "The data ends before its header is complete.");
        return;
    }
    Data computed = HMAC_->finish();
    computed.resize(HMACLength_);
    if (!rnc_isEqualInConsistentTime(computed, std::span(inData_).subspan(ciphertextStart_ + authenticated_))) {
        endWithError(kRNCryptorHMACMismatch, "HMAC Mismatch");
        return;
    }
    // Authentic, yet written in the other mode: only a writer holding both secrets could make one.
    if (bool(options_ & kRNCryptorOptionHasPassword) != passwordMode_) {
        endWithError(kRNCryptorUnknownHeader, "Unknown header", "The header's mode does not match the credentials.");
        return;
    }
    if (delivery_ == Delivery::AfterVerification)
        engine_->addData(std::span(inData_).subspan(ciphertextStart_, authenticated_), outData_);
    Error error;
    if (!engine_->finish(outData_, &error)) {
        cleanupAndNotifyWithError(std::move(error));
        return;
    }
    cleanupAndNotifyWithError(std::nullopt);
}

// static
std::optional<Data> RNDecryptor::decryptVerifiedFirst(
    RNDecryptor& decryptor, std::span<const uint8_t> data, Error* error)
{
    decryptor.delivery_ = Delivery::AfterVerification;
    return synchronousResultForCryptor(decryptor, data, error);
}

// static
std::optional<Data> RNDecryptor::decryptData(std::span<const uint8_t> data, std::string_view password, Error* error)
{
    return decryptData(data, kRNCryptorAES256Settings, password, error);
}

// static
std::optional<Data> RNDecryptor::decryptData(
    std::span<const uint8_t> data, const RNCryptorSettings& settings, std::string_view password, Error* error)
{
    RNDecryptor decryptor(password, nullptr);
    decryptor.setSettings(settings);
    return decryptVerifiedFirst(decryptor, data, error);
}

// static
std::optional<Data> RNDecryptor::decryptData(
    std::span<const uint8_t> data, const SecureData& encryptionKey, const SecureData& HMACKey, Error* error)
{
    return decryptData(data, kRNCryptorAES256Settings, encryptionKey, HMACKey, error);
}

// static
std::optional<Data> RNDecryptor::decryptData(std::span<const uint8_t> data, const RNCryptorSettings& settings,
    const SecureData& encryptionKey, const SecureData& HMACKey, Error* error)
{
    RNDecryptor decryptor(encryptionKey, HMACKey, nullptr);
    decryptor.setSettings(settings);
    return decryptVerifiedFirst(decryptor, data, error);
}

}
