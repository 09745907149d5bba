// Feeds the launch-link decoder links broken at every layer. The first byte
// chooses where the fuzzed bytes go, so that the layers behind the cipher are
// reached too:
//   0  the whole link text;
//   1  the decrypted text, enciphered with the built-in key into a link;
//   2  the client information, beside a well-formed assessment URL;
//   3  the session parameters, as given and as Base64.
// Nothing may crash, a start URL must be UTF-8, and a link that gives none
// must leave the settings as they were.
#include "global/MyGlobals.h"
#include "platform/core/Assert.h"
#include "platform/core/Base64.h"
#include "platform/core/Paths.h"
#include "platform/core/Unicode.h"
#include "platform/crypto/Cipher.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTFileDecryptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace lorvane;

std::string& fuzzRoot()
{
    static std::string root;
    return root;
}

QVTEncryptedUserDefaults& store() { return QVTEncryptedUserDefaults::standardUserDefaults(); }

std::string enciphered(std::string plaintext)
{
    while (plaintext.size() % 8)
        plaintext += ' ';
    static constexpr uint8_t kKey[] = { 't', 'o', 'v', 'r', 'i', 's', 'k', 'a' };
    std::optional<Data> ciphertext = Cipher::crypt<Data>(CipherAlgorithm::DesCbc, CipherPadding::None,
        CipherOperation::Encrypt, kKey, QVTFileDecryptor::kLaunchPayloadIV, toData(plaintext), nullptr);
    LORVANE_ASSERT(ciphertext.has_value());
    return base64::encode(*ciphertext);
}

std::string linkText(const std::string& plaintext, const std::string* clientInfo)
{
    std::string outer = R"({"enryptedString":")" + enciphered(plaintext) + "\"";
    if (clientInfo)
        outer += R"(,"clientInfo":")" + base64::encode(toData(*clientInfo)) + "\"";
    outer += "}";
    return "qvtx:" + base64::encode(toData(outer));
}

void decode(const std::string& text)
{
    std::optional<URL> url = URL::parse(text);
    if (!url)
        return;
    const Value::Dictionary before = store().privateUserDefaults();
    std::optional<std::string> startUrl = QVTFileDecryptor().getTestUrl(*url);
    if (startUrl)
        LORVANE_ASSERT(unicode::isValidUtf8(*startUrl));
    else
        LORVANE_ASSERT(store().privateUserDefaults() == before);
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Never near the user's folders; exam mode keeps the settings in memory.
    fuzzRoot() = Paths::temporaryFolder() + "/launch-link-fuzzer-XXXXXX";
    if (!::mkdtemp(fuzzRoot().data()))
        std::abort();
    Paths::setRootForTesting(fuzzRoot());
    std::atexit([] { std::filesystem::remove_all(fuzzRoot()); });
    MyGlobals::sharedMyGlobals().setLogLevel(0);
    store().setUserDefaultsPrivate(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    if (length == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(bytes) + 1, length - 1);
    const std::string parameters = base64::encode(toData(R"({"alias":"a","uid":"dQ=="})"));
    switch (bytes[0] % 4) {
    case 0:
        decode(input);
        break;
    case 1:
        decode(linkText(input, nullptr));
        break;
    case 2: {
        const std::string plaintext = R"({"AssessmentUrl":"https://exam.test/a/)" + parameters + "\"}";
        decode(linkText(plaintext, &input));
        break;
    }
    case 3:
        QVTFileDecryptor().captureSessionIdentifiersFromParameters(input);
        QVTFileDecryptor().captureSessionIdentifiersFromParameters(base64::encode(toData(input)));
        break;
    }
    return 0;
}
