// Feeds arbitrary bytes to the envelope decryptor in key mode and in password
// mode (one PBKDF2 round, so that each input is fast), through the one-shot
// operation and through a streaming instance fed in pieces, and checks that
// both paths agree: the same plaintext, or the same error code.

#include "settings/RNDecryptor.h"

#include <cstdlib>

using namespace lorvane;

namespace {

constexpr RNCryptorSettings kFuzzSettings = RNCryptorAES256SettingsWithRounds(1, 1);

struct Outcome {
    std::optional<Data> plaintext;
    int64_t code = 0;
};

Outcome oneShot(std::span<const uint8_t> input, const SecureData* encryptionKey, const SecureData* HMACKey)
{
    Outcome outcome;
    Error error;
    outcome.plaintext = encryptionKey ? RNDecryptor::decryptData(input, kFuzzSettings, *encryptionKey, *HMACKey, &error)
                                      : RNDecryptor::decryptData(input, kFuzzSettings, "fuzz", &error);
    if (!outcome.plaintext)
        outcome.code = error.code;
    return outcome;
}

Outcome streaming(
    std::span<const uint8_t> input, const SecureData* encryptionKey, const SecureData* HMACKey, size_t piece)
{
    Outcome outcome;
    Data output;
    bool finished = false;
    auto handler = [&](RNCryptor& cryptor, const Data& chunk) {
        output.insert(output.end(), chunk.begin(), chunk.end());
        if (cryptor.isFinished()) {
            finished = true;
            outcome.code = cryptor.error() ? cryptor.error()->code : 0;
        }
    };
    auto decryptor = encryptionKey ? std::make_unique<RNDecryptor>(*encryptionKey, *HMACKey, handler)
                                   : std::make_unique<RNDecryptor>("fuzz", handler);
    decryptor->setSettings(kFuzzSettings);
    for (size_t offset = 0; offset < input.size(); offset += piece)
        decryptor->addData(input.subspan(offset, std::min(piece, input.size() - offset)));
    decryptor->finish();
    if (!finished)
        abort();
    if (outcome.code == 0)
        outcome.plaintext = output;
    return outcome;
}

void check(const Outcome& a, const Outcome& b)
{
    if (a.plaintext != b.plaintext || a.code != b.code)
        abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const SecureData kEncryptionKey(32, 0x11);
    static const SecureData kHMACKey(32, 0x22);
    std::span<const uint8_t> input(data, size);
    size_t piece = size % 61 + 1;
    check(oneShot(input, &kEncryptionKey, &kHMACKey), streaming(input, &kEncryptionKey, &kHMACKey, piece));
    check(oneShot(input, nullptr, nullptr), streaming(input, nullptr, nullptr, piece));
    return 0;
}
