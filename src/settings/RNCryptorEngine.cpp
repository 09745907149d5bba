#include "settings/RNCryptorEngine.h"

#include "platform/core/Assert.h"
#include "settings/RNCryptor.h"

namespace lorvane {

namespace {

void setEngineError(Error* out, Error cipherError)
{
    if (!out)
        return;
    Error error = Error::make(kRNCryptorErrorDomain, cipherError.code);
    error.withUnderlying(std::move(cipherError));
    *out = std::move(error);
}

}

RNCryptorEngine::RNCryptorEngine(std::unique_ptr<Cipher> cryptor)
    : cryptor_(std::move(cryptor))
{
}

// static
std::unique_ptr<RNCryptorEngine> RNCryptorEngine::create(CipherOperation operation, const RNCryptorSettings& settings,
    const SecureData& key, std::span<const uint8_t> IV, Error* error)
{
    LORVANE_ASSERT(settings.algorithm == RNCryptorAlgorithm::AES);
    LORVANE_ASSERT(settings.blockSize == Cipher::blockSize(CipherAlgorithm::AesCbc));
    CipherPadding padding
        = (settings.options & kRNCryptorCipherOptionPKCS7Padding) ? CipherPadding::Pkcs7 : CipherPadding::None;
    Error cipherError;
    auto cryptor = Cipher::create(CipherAlgorithm::AesCbc, padding, operation, key, IV, &cipherError);
    if (!cryptor) {
        setEngineError(error, std::move(cipherError));
        return nullptr;
    }
    return std::unique_ptr<RNCryptorEngine>(new RNCryptorEngine(std::move(cryptor)));
}

void RNCryptorEngine::addData(std::span<const uint8_t> data, Data& output)
{
    cryptor_->update(data, output);
}

bool RNCryptorEngine::finish(Data& output, Error* error)
{
    Error cipherError;
    if (cryptor_->finish(output, &cipherError))
        return true;
    setEngineError(error, std::move(cipherError));
    return false;
}

}
