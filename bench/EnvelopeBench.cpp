// Envelope throughput: encrypting and decrypting 1 MiB in key mode (no key
// derivation), beside the bound set by the library underneath: the same
// AES-256-CBC and HMAC-SHA256 work done directly through OpenSSL's EVP
// interface. The envelope hands back new buffers for every call, so the bound
// is measured twice: with new output buffers per round trip (the same
// allocation pattern as ours) and with warm buffers reused across round trips
// (the floor no allocating interface reaches).

#include "settings/RNDecryptor.h"
#include "settings/RNEncryptor.h"

#include "RecordingReporter.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

using namespace lorvane;

namespace {

constexpr size_t kMessageLength = 1024 * 1024;

const SecureData kEncryptionKey(32, 0x11);
const SecureData kHMACKey(32, 0x22);
const Data kIV(16, 0x33);

void BM_EnvelopeKeyMode(benchmark::State& state)
{
    Data plaintext(kMessageLength, 'x');
    for (auto _ : state) {
        auto envelope
            = RNEncryptor::encryptData(plaintext, kRNCryptorAES256Settings, kEncryptionKey, kHMACKey, nullptr);
        auto decrypted = RNDecryptor::decryptData(*envelope, kEncryptionKey, kHMACKey, nullptr);
        if (!decrypted || decrypted->size() != kMessageLength)
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(decrypted);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessageLength));
}

// The same cipher and MAC work, no envelope: encrypt with padding and MAC the
// ciphertext, then MAC the ciphertext again and decrypt it.
void cbc(int encrypt, const uint8_t* input, int length, Data& output)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, kEncryptionKey.data(), kIV.data(), encrypt);
    output.resize(static_cast<size_t>(length) + 16);
    int written = 0, final = 0;
    EVP_CipherUpdate(context, output.data(), &written, input, length);
    EVP_CipherFinal_ex(context, output.data() + written, &final);
    output.resize(static_cast<size_t>(written + final));
    EVP_CIPHER_CTX_free(context);
}

void mac(const Data& bytes, uint8_t* out)
{
    unsigned int length = 0;
    HMAC(EVP_sha256(), kHMACKey.data(), static_cast<int>(kHMACKey.size()), bytes.data(), bytes.size(), out, &length);
}

void evpBound(benchmark::State& state, bool freshBuffers)
{
    Data plaintext(kMessageLength, 'x'), ciphertext, decrypted;
    uint8_t tag[32];
    for (auto _ : state) {
        if (freshBuffers) {
            ciphertext = Data();
            decrypted = Data();
        }
        cbc(1, plaintext.data(), static_cast<int>(plaintext.size()), ciphertext);
        mac(ciphertext, tag);
        mac(ciphertext, tag);
        cbc(0, ciphertext.data(), static_cast<int>(ciphertext.size()), decrypted);
        benchmark::DoNotOptimize(decrypted);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessageLength));
}

}

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("envelope/lorvane", BM_EnvelopeKeyMode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("envelope/evp_fresh", evpBound, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("envelope/evp_warm", evpBound, false)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    lorvane::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("envelope 1 MiB round trip vs EVP, fresh buffers", "envelope/lorvane", "envelope/evp_fresh", "ms");
    reporter.printRatio("envelope 1 MiB round trip vs EVP, warm buffers", "envelope/lorvane", "envelope/evp_warm", "ms");
    benchmark::Shutdown();
    return 0;
}
