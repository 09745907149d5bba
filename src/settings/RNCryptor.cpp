#include "settings/RNCryptor.h"

#include "platform/core/Assert.h"
#include "platform/core/Unicode.h"
#include "platform/crypto/Hmac.h"
#include "platform/crypto/Pbkdf2.h"
#include "platform/crypto/Random.h"
#include "settings/RNCryptorEngine.h"

namespace lorvane {

RNCryptor::RNCryptor(Handler handler)
    : handler_(std::move(handler))
{
}

RNCryptor::~RNCryptor()
{
    secureZero(outData_);
}

void RNCryptor::setHandler(Handler handler)
{
    handler_ = std::move(handler);
}

void RNCryptor::flushOutput()
{
    if (collectsOutput_ || outData_.empty())
        return;
    if (handler_)
        handler_(*this, outData_);
    secureZero(outData_);
    outData_.clear();
}

void RNCryptor::cleanupAndNotifyWithError(std::optional<Error> error)
{
    LORVANE_ASSERT(!finished_);
    if (error) {
        // A failed message hands out nothing more.
        secureZero(outData_);
        outData_.clear();
    }
    error_ = std::move(error);
    finished_ = true;
    engine_.reset();
    HMAC_.reset();
    if (collectsOutput_)
        return; // synchronousResultForCryptor takes outData_ as it is
    Handler handler = std::move(handler_);
    handler_ = nullptr;
    if (handler)
        handler(*this, outData_);
    secureZero(outData_);
    outData_.clear();
}

// static
std::optional<Data> RNCryptor::synchronousResultForCryptor(
    RNCryptor& cryptor, std::span<const uint8_t> data, Error* error)
{
    // The same work as streaming, but the output stays in outData_ instead of
    // going out in chunks: no copies, and nothing left behind by reallocation
    // thanks to the room for the envelope's overhead reserved up front.
    cryptor.collectsOutput_ = true;
    cryptor.outData_.reserve(data.size() + 256);
    cryptor.addData(data);
    cryptor.finish();
    LORVANE_ASSERT(cryptor.isFinished());
    if (const Error* failure = cryptor.error()) {
        setError(error, *failure);
        return std::nullopt;
    }
    return std::move(cryptor.outData_);
}

// static
SecureData RNCryptor::keyForPassword(
    std::string_view password, std::span<const uint8_t> salt, const RNCryptorKeyDerivationSettings& settings)
{
    LORVANE_ASSERT(settings.PBKDFAlgorithm == RNCryptorPBKDFAlgorithm::PBKDF2);
    if (settings.hasV2Password)
        password = password.substr(0, unicode::utf16Length(password));
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(password.data()), password.size());
    return pbkdf2(settings.PRF, bytes, salt, settings.rounds, settings.keySize);
}

// static
Data RNCryptor::randomDataOfLength(size_t length)
{
    return randomData(length);
}

// static
bool RNCryptor::rnc_isEqualInConsistentTime(std::span<const uint8_t> receiver, std::span<const uint8_t> other)
{
    LORVANE_ASSERT(!receiver.empty());
    unsigned result = receiver.size() != other.size() ? 1 : 0;
    for (size_t i = 0; i < other.size(); ++i)
        result |= other[i] ^ receiver[i % receiver.size()];
    return result == 0;
}

}
