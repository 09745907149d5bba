#include "settings/RNEncryptor.h"

#include "platform/core/Assert.h"
#include "platform/crypto/Cipher.h"
#include "platform/crypto/Hmac.h"
#include "settings/RNCryptorEngine.h"

#include <algorithm>

namespace lorvane {

namespace {

constexpr size_t kPieceLength = 64 * 1024;

Error parameterError(std::string description)
{
    return Error::make(kRNCryptorErrorDomain, static_cast<int64_t>(CipherStatus::ParamError), std::move(description));
}

}

RNEncryptor::RNEncryptor(Handler handler)
    : RNCryptor(std::move(handler))
{
}

// static
std::unique_ptr<RNEncryptor> RNEncryptor::create(
    const RNCryptorSettings& settings, std::string_view password, Handler handler, Error* error)
{
    return create(settings, password, randomDataOfLength(settings.IVSize),
        randomDataOfLength(settings.keySettings.saltSize), randomDataOfLength(settings.HMACKeySettings.saltSize),
        std::move(handler), error);
}

// static
std::unique_ptr<RNEncryptor> RNEncryptor::create(const RNCryptorSettings& settings, std::string_view password,
    const Data& IV, const Data& encryptionSalt, const Data& HMACSalt, Handler handler, Error* error)
{
    // A reader takes the salts by the settings' sizes; others would make an unreadable envelope.
    if (encryptionSalt.size() != settings.keySettings.saltSize
        || HMACSalt.size() != settings.HMACKeySettings.saltSize) {
        setError(error, parameterError("The salt lengths do not suit the settings."));
        return nullptr;
    }
    SecureData encryptionKey = keyForPassword(password, encryptionSalt, settings.keySettings);
    SecureData HMACKey = keyForPassword(password, HMACSalt, settings.HMACKeySettings);
    auto encryptor = std::unique_ptr<RNEncryptor>(new RNEncryptor(std::move(handler)));
    if (!encryptor->start(settings, encryptionKey, HMACKey, IV, error))
        return nullptr;
    encryptor->options_ = kRNCryptorOptionHasPassword;
    encryptor->encryptionSalt_ = encryptionSalt;
    encryptor->HMACSalt_ = HMACSalt;
    return encryptor;
}

// static
std::unique_ptr<RNEncryptor> RNEncryptor::create(const RNCryptorSettings& settings, const SecureData& encryptionKey,
    const SecureData& HMACKey, Handler handler, Error* error)
{
    return create(settings, encryptionKey, HMACKey, randomDataOfLength(settings.IVSize), std::move(handler), error);
}

// static
std::unique_ptr<RNEncryptor> RNEncryptor::create(const RNCryptorSettings& settings, const SecureData& encryptionKey,
    const SecureData& HMACKey, const Data& IV, Handler handler, Error* error)
{
    auto encryptor = std::unique_ptr<RNEncryptor>(new RNEncryptor(std::move(handler)));
    if (!encryptor->start(settings, encryptionKey, HMACKey, IV, error))
        return nullptr;
    return encryptor;
}

bool RNEncryptor::start(const RNCryptorSettings& settings, const SecureData& encryptionKey, const SecureData& HMACKey,
    const Data& IV, Error* error)
{
    LORVANE_ASSERT(settings.HMACLength >= 1 && settings.HMACLength <= digestLength(settings.HMACAlgorithm));
    if (IV.size() != settings.IVSize) {
        setError(error, parameterError("The IV length does not suit the settings."));
        return false;
    }
    engine_ = RNCryptorEngine::create(CipherOperation::Encrypt, settings, encryptionKey, IV, error);
    if (!engine_)
        return false;
    HMAC_ = std::make_unique<Hmac>(settings.HMACAlgorithm, HMACKey);
    HMACLength_ = settings.HMACLength;
    IV_ = IV;
    return true;
}

void RNEncryptor::writeHeaderIfNeeded()
{
    if (haveWrittenHeader_)
        return;
    haveWrittenHeader_ = true;
    size_t start = outData_.size();
    outData_.push_back(kRNCryptorFileVersion);
    outData_.push_back(options_);
    if (options_ & kRNCryptorOptionHasPassword) {
        outData_.insert(outData_.end(), encryptionSalt_.begin(), encryptionSalt_.end());
        outData_.insert(outData_.end(), HMACSalt_.begin(), HMACSalt_.end());
    }
    outData_.insert(outData_.end(), IV_.begin(), IV_.end());
    authenticateOutputFrom(start);
}

void RNEncryptor::authenticateOutputFrom(size_t start)
{
    HMAC_->update(std::span(outData_).subspan(start));
}

void RNEncryptor::addData(std::span<const uint8_t> data)
{
    if (isFinished())
        return;
    writeHeaderIfNeeded();
    // Cipher and HMAC take turns on pieces that stay in the processor's cache.
    while (!data.empty()) {
        auto piece = data.first(std::min(data.size(), kPieceLength));
        size_t start = outData_.size();
        engine_->addData(piece, outData_);
        authenticateOutputFrom(start);
        data = data.subspan(piece.size());
    }
    flushOutput();
}

void RNEncryptor::finish()
{
    if (isFinished())
        return;
    writeHeaderIfNeeded();
    size_t start = outData_.size();
    Error error;
    if (!engine_->finish(outData_, &error)) {
        cleanupAndNotifyWithError(std::move(error));
        return;
    }
    authenticateOutputFrom(start);
    Data mac = HMAC_->finish();
    outData_.insert(outData_.end(), mac.begin(), mac.begin() + static_cast<ptrdiff_t>(HMACLength_));
    cleanupAndNotifyWithError(std::nullopt);
}

// static
std::optional<Data> RNEncryptor::encryptData(
    std::span<const uint8_t> data, const RNCryptorSettings& settings, std::string_view password, Error* error)
{
    auto encryptor = create(settings, password, nullptr, error);
    return encryptor ? synchronousResultForCryptor(*encryptor, data, error) : std::nullopt;
}

// static
std::optional<Data> RNEncryptor::encryptData(std::span<const uint8_t> data, const RNCryptorSettings& settings,
    std::string_view password, const Data& IV, const Data& encryptionSalt, const Data& HMACSalt, Error* error)
{
    auto encryptor = create(settings, password, IV, encryptionSalt, HMACSalt, nullptr, error);
    return encryptor ? synchronousResultForCryptor(*encryptor, data, error) : std::nullopt;
}

// static
std::optional<Data> RNEncryptor::encryptData(std::span<const uint8_t> data, const RNCryptorSettings& settings,
    const SecureData& encryptionKey, const SecureData& HMACKey, Error* error)
{
    auto encryptor = create(settings, encryptionKey, HMACKey, nullptr, error);
    return encryptor ? synchronousResultForCryptor(*encryptor, data, error) : std::nullopt;
}

// static
std::optional<Data> RNEncryptor::encryptData(std::span<const uint8_t> data, const RNCryptorSettings& settings,
    const SecureData& encryptionKey, const SecureData& HMACKey, const Data& IV, Error* error)
{
    auto encryptor = create(settings, encryptionKey, HMACKey, IV, nullptr, error);
    return encryptor ? synchronousResultForCryptor(*encryptor, data, error) : std::nullopt;
}

}
