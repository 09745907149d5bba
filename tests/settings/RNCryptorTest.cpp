#include "settings/RNDecryptor.h"
#include "settings/RNEncryptor.h"

#include "platform/crypto/Cipher.h"
#include "platform/crypto/Hmac.h"
#include "platform/crypto/Pbkdf2.h"
#include "support/VectorFile.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

const std::string kVectorFile = LORVANE_FIXTURES_DIR "/envelope/envelope-vectors.txt";

// Password-mode settings with few rounds, for tests that decrypt many times.
constexpr RNCryptorSettings kFastSettings = kQVTCryptorAES256Settings;

SecureData secure(const Data& bytes)
{
    return SecureData(bytes.begin(), bytes.end());
}
std::string text(const Data& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// What a streaming cryptor handed out, and how it ended.
struct StreamResult {
    Data output;
    int chunks = 0;
    bool finished = false;
    std::optional<Error> error;
};

RNCryptor::Handler collectInto(StreamResult& result)
{
    return [&result](RNCryptor& cryptor, const Data& chunk) {
        EXPECT_FALSE(result.finished) << "no call after the last one";
        result.output.insert(result.output.end(), chunk.begin(), chunk.end());
        ++result.chunks;
        if (cryptor.isFinished()) {
            result.finished = true;
            if (cryptor.error())
                result.error = *cryptor.error();
        }
    };
}

void feed(RNCryptor& cryptor, const Data& data, size_t piece)
{
    for (size_t offset = 0; offset < data.size(); offset += piece)
        cryptor.addData(std::span(data).subspan(offset, std::min(piece, data.size() - offset)));
    cryptor.finish();
}

// What a decryptor is given: a password, or the two keys.
struct Credentials {
    bool keyMode = false;
    std::string password;
    SecureData encryptionKey;
    SecureData HMACKey;

    static Credentials withPassword(std::string password) { return { false, std::move(password), {}, {} }; }
    static Credentials withKeys(SecureData encryptionKey, SecureData HMACKey)
    {
        return { true, {}, std::move(encryptionKey), std::move(HMACKey) };
    }

    std::optional<Data> decryptOneShot(const Data& envelope, const RNCryptorSettings& settings, Error* error) const
    {
        return keyMode ? RNDecryptor::decryptData(envelope, settings, encryptionKey, HMACKey, error)
                       : RNDecryptor::decryptData(envelope, settings, password, error);
    }

    StreamResult decryptStreaming(const Data& envelope, const RNCryptorSettings& settings, size_t piece) const
    {
        StreamResult result;
        auto decryptor = keyMode ? std::make_unique<RNDecryptor>(encryptionKey, HMACKey, collectInto(result))
                                 : std::make_unique<RNDecryptor>(password, collectInto(result));
        decryptor->setSettings(settings);
        feed(*decryptor, envelope, piece);
        EXPECT_TRUE(result.finished);
        return result;
    }
};

TEST(RNCryptorTest, SettingsBlocks)
{
    for (const auto& [name, settings, encryptionRounds, HMACRounds] :
        { std::tuple { "kRNCryptorAES256Settings", kRNCryptorAES256Settings, 10000u, 10000u },
            std::tuple { "kQVTCryptorAES256Settings", kQVTCryptorAES256Settings, 117u, 113u } }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(settings.algorithm, RNCryptorAlgorithm::AES);
        EXPECT_EQ(settings.blockSize, 16u);
        EXPECT_EQ(settings.IVSize, 16u);
        EXPECT_EQ(settings.options, kRNCryptorCipherOptionPKCS7Padding);
        EXPECT_EQ(settings.HMACAlgorithm, DigestAlgorithm::SHA256);
        EXPECT_EQ(settings.HMACLength, 32u);
        for (const auto* key : { &settings.keySettings, &settings.HMACKeySettings }) {
            EXPECT_EQ(key->keySize, 32u);
            EXPECT_EQ(key->saltSize, 8u);
            EXPECT_EQ(key->PBKDFAlgorithm, RNCryptorPBKDFAlgorithm::PBKDF2);
            EXPECT_EQ(key->PRF, DigestAlgorithm::SHA1);
            EXPECT_FALSE(key->hasV2Password);
        }
        EXPECT_EQ(settings.keySettings.rounds, encryptionRounds);
        EXPECT_EQ(settings.HMACKeySettings.rounds, HMACRounds);
    }
}

// Envelopes made by an independent script (hashlib, hmac, openssl enc), fed
// through the one-shot operations and through the streaming classes one byte at a time.
TEST(RNCryptorTest, PasswordModeVectors)
{
    for (const auto& vector : testing::readVectorFile(kVectorFile)) {
        if (vector.section != "password")
            continue;
        SCOPED_TRACE(vector.text("Name"));
        auto rounds = [&](const char* key) { return static_cast<uint32_t>(std::stoul(vector.text(key))); };
        RNCryptorSettings settings
            = RNCryptorAES256SettingsWithRounds(rounds("EncryptionRounds"), rounds("HMACRounds"));
        std::string password = text(vector.bytes("Password"));
        Data IV = vector.bytes("IV"), encryptionSalt = vector.bytes("EncryptionSalt"),
             HMACSalt = vector.bytes("HMACSalt");
        Data plaintext = vector.bytes("Plaintext"), envelope = vector.bytes("Envelope");

        Error error;
        auto encrypted = RNEncryptor::encryptData(plaintext, settings, password, IV, encryptionSalt, HMACSalt, &error);
        ASSERT_TRUE(encrypted) << error.summary();
        EXPECT_EQ(hexString(*encrypted), hexString(envelope));

        StreamResult streamed;
        auto encryptor
            = RNEncryptor::create(settings, password, IV, encryptionSalt, HMACSalt, collectInto(streamed), &error);
        ASSERT_TRUE(encryptor) << error.summary();
        feed(*encryptor, plaintext, 1);
        EXPECT_TRUE(streamed.finished);
        EXPECT_FALSE(streamed.error);
        EXPECT_EQ(hexString(streamed.output), hexString(envelope));

        auto decrypted = RNDecryptor::decryptData(envelope, settings, password, &error);
        ASSERT_TRUE(decrypted) << error.summary();
        EXPECT_EQ(*decrypted, plaintext);
        for (size_t piece : { size_t { 1 }, size_t { 7 }, size_t { 33 } }) {
            StreamResult result = Credentials::withPassword(password).decryptStreaming(envelope, settings, piece);
            EXPECT_FALSE(result.error) << result.error->summary();
            EXPECT_EQ(result.output, plaintext) << "pieces of " << piece;
        }
    }
}

TEST(RNCryptorTest, KeyModeVectors)
{
    for (const auto& vector : testing::readVectorFile(kVectorFile)) {
        if (vector.section != "keys")
            continue;
        SCOPED_TRACE(vector.text("Name"));
        SecureData encryptionKey = secure(vector.bytes("EncryptionKey")), HMACKey = secure(vector.bytes("HMACKey"));
        Data IV = vector.bytes("IV"), plaintext = vector.bytes("Plaintext"), envelope = vector.bytes("Envelope");

        Error error;
        auto encrypted
            = RNEncryptor::encryptData(plaintext, kRNCryptorAES256Settings, encryptionKey, HMACKey, IV, &error);
        ASSERT_TRUE(encrypted) << error.summary();
        EXPECT_EQ(hexString(*encrypted), hexString(envelope));

        StreamResult streamed;
        auto encryptor
            = RNEncryptor::create(kRNCryptorAES256Settings, encryptionKey, HMACKey, IV, collectInto(streamed), &error);
        ASSERT_TRUE(encryptor);
        feed(*encryptor, plaintext, 1);
        EXPECT_EQ(hexString(streamed.output), hexString(envelope));

        EXPECT_EQ(RNDecryptor::decryptData(envelope, encryptionKey, HMACKey, &error), plaintext);
        StreamResult result
            = Credentials::withKeys(encryptionKey, HMACKey).decryptStreaming(envelope, kRNCryptorAES256Settings, 1);
        EXPECT_FALSE(result.error);
        EXPECT_EQ(result.output, plaintext);
    }
}

TEST(RNCryptorTest, VersionTwoPasswordsOutsideAsciiDecryptOnlyWithTheVersionTwoRule)
{
    int seen = 0;
    for (const auto& vector : testing::readVectorFile(kVectorFile)) {
        if (vector.section != "version2")
            continue;
        ++seen;
        SCOPED_TRACE(vector.text("Name"));
        Error error;
        auto decrypted = RNDecryptor::decryptData(vector.bytes("Envelope"), text(vector.bytes("Password")), &error);
        if (vector.text("Decrypts") == "yes") {
            ASSERT_TRUE(decrypted) << error.summary();
            EXPECT_EQ(*decrypted, vector.bytes("Plaintext"));
        } else {
            EXPECT_FALSE(decrypted);
            EXPECT_EQ(error.code, kRNCryptorHMACMismatch);
        }
    }
    EXPECT_EQ(seen, 3);
}

TEST(RNCryptorTest, KeyForPasswordVersionTwoRule)
{
    RNCryptorKeyDerivationSettings v3 = kFastSettings.keySettings, v2 = v3;
    v2.hasV2Password = true;
    Data salt = toData("saltsalt");
    struct Case {
        const char* name;
        std::string password;
        size_t v2Bytes; // UTF-16 length: the number of UTF-8 bytes the version-2 rule keeps
    } cases[] = {
        { "ascii", "password", 8 }, { "empty", "", 0 },
        { "two-byte characters", "p\xc3\xa4ss", 4 }, // "päss": 4 units of 5 bytes
        { "three-byte character",
            "\xe2\x82\xac"
            "1",
            2 }, // "€1"
        { "outside the BMP",
            "\xf0\x9d\x84\x9e"
            "a",
            3 }, // "𝄞a": a surrogate pair and one unit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
        EXPECT_EQ(RNCryptor::keyForPassword(c.password, salt, v3),
            pbkdf2(DigestAlgorithm::SHA1, bytes(c.password), salt, 117, 32));
        EXPECT_EQ(RNCryptor::keyForPassword(c.password, salt, v2),
            pbkdf2(DigestAlgorithm::SHA1, bytes(c.password).first(c.v2Bytes), salt, 117, 32));
    }
}

TEST(RNCryptorTest, RoundTripsBothSettingsBlocksAndModes)
{
    SecureData encryptionKey = secure(RNCryptor::randomDataOfLength(32));
    SecureData HMACKey = secure(RNCryptor::randomDataOfLength(32));
    const std::string password = "correct horse \xe2\x82\xac";
    for (const auto& [name, settings] : { std::pair { "kRNCryptorAES256Settings", kRNCryptorAES256Settings },
             std::pair { "kQVTCryptorAES256Settings", kQVTCryptorAES256Settings } }) {
        for (size_t length : { 0, 1, 15, 16, 17, 1000 }) {
            SCOPED_TRACE(std::string(name) + ", length " + std::to_string(length));
            Data plaintext = RNCryptor::randomDataOfLength(length);
            Error error;
            auto withPassword = RNEncryptor::encryptData(plaintext, settings, password, &error);
            ASSERT_TRUE(withPassword) << error.summary();
            EXPECT_EQ(withPassword->size(), 2 + 8 + 8 + 16 + (length / 16 + 1) * 16 + 32);
            EXPECT_EQ((*withPassword)[0], 3);
            EXPECT_EQ((*withPassword)[1], kRNCryptorOptionHasPassword);
            EXPECT_EQ(RNDecryptor::decryptData(*withPassword, settings, password, &error), plaintext);

            auto withKeys = RNEncryptor::encryptData(plaintext, settings, encryptionKey, HMACKey, &error);
            ASSERT_TRUE(withKeys) << error.summary();
            EXPECT_EQ(withKeys->size(), 2 + 16 + (length / 16 + 1) * 16 + 32);
            EXPECT_EQ((*withKeys)[1], 0);
            EXPECT_EQ(RNDecryptor::decryptData(*withKeys, settings, encryptionKey, HMACKey, &error), plaintext);
        }
    }
}

TEST(RNCryptorTest, EmptyPlaintextGivesAComplete82ByteEnvelope)
{
    Error error;
    auto envelope = RNEncryptor::encryptData({}, kRNCryptorAES256Settings, "password", &error);
    ASSERT_TRUE(envelope) << error.summary();
    EXPECT_EQ(envelope->size(), 82u);
    auto decrypted = RNDecryptor::decryptData(*envelope, "password", &error);
    ASSERT_TRUE(decrypted) << error.summary();
    EXPECT_TRUE(decrypted->empty());
}

TEST(RNCryptorTest, SamePasswordAndDataGiveDifferentEnvelopes)
{
    Data plaintext = toData("same data");
    auto first = RNEncryptor::encryptData(plaintext, kFastSettings, "password", nullptr);
    auto second = RNEncryptor::encryptData(plaintext, kFastSettings, "password", nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // Salts and IV are all fresh.
    for (auto [offset, length] : { std::pair { 2, 8 }, std::pair { 10, 8 }, std::pair { 18, 16 } })
        EXPECT_NE(Data(first->begin() + offset, first->begin() + offset + length),
            Data(second->begin() + offset, second->begin() + offset + length));
}

// Builds an envelope in key mode by hand, so that its content can be anything
// while its HMAC is right: the header, `ciphertext` and the HMAC over both.
Data authenticEnvelope(uint8_t options, const SecureData& HMACKey, const Data& ciphertext)
{
    Data envelope { 3, options };
    envelope.resize(2 + 16, 0x5a); // IV
    envelope.insert(envelope.end(), ciphertext.begin(), ciphertext.end());
    Data mac = Hmac::compute(DigestAlgorithm::SHA256, HMACKey, envelope);
    envelope.insert(envelope.end(), mac.begin(), mac.end());
    return envelope;
}

TEST(RNCryptorTest, EveryErrorCode)
{
    const std::string password = "password";
    Data envelope = *RNEncryptor::encryptData(toData("some secret settings"), kFastSettings, password, nullptr);
    SecureData encryptionKey(32, 0x11), HMACKey(32, 0x22);
    const Credentials passwordCredentials = Credentials::withPassword(password);
    const Credentials keyCredentials = Credentials::withKeys(encryptionKey, HMACKey);
    Data keyEnvelope = *RNEncryptor::encryptData(toData("key mode"), kFastSettings, encryptionKey, HMACKey, nullptr);

    // The block of an IV of 0x5a bytes whose last plaintext byte is 0: never valid padding.
    Data badPadding = *Cipher::crypt(CipherAlgorithm::AesCbc, CipherPadding::None, CipherOperation::Encrypt,
        encryptionKey, Data(16, 0x5a), Data(16, 0x00), nullptr);

    auto withVersion = [&](uint8_t version) {
        Data copy = envelope;
        copy[0] = version;
        return copy;
    };
    auto prefix
        = [&](size_t length) { return Data(envelope.begin(), envelope.begin() + static_cast<ptrdiff_t>(length)); };
    Data extended = envelope;
    extended.push_back(0);

    struct Case {
        const char* name;
        Data data;
        bool keyMode;
        int64_t code;
        const char* description;
    } cases[] = {
        { "version 1", withVersion(1), false, kRNCryptorUnknownHeader, "Unknown header" },
        { "version 4", withVersion(4), false, kRNCryptorUnknownHeader, "Unknown header" },
        { "version 0xff", withVersion(0xff), false, kRNCryptorUnknownHeader, "Unknown header" },
        { "empty data", {}, false, kRNCryptorUnknownHeader, "Unknown header" },
        { "version byte only", prefix(1), false, kRNCryptorUnknownHeader, "Unknown header" },
        { "header without its last byte", prefix(33), false, kRNCryptorUnknownHeader, "Unknown header" },
        { "header only", prefix(34), false, kRNCryptorHMACMismatch, "HMAC Mismatch" },
        { "without the HMAC", prefix(envelope.size() - 32), false, kRNCryptorHMACMismatch, "HMAC Mismatch" },
        { "without the HMAC's last byte", prefix(envelope.size() - 1), false, kRNCryptorHMACMismatch, "HMAC Mismatch" },
        { "a byte appended", extended, false, kRNCryptorHMACMismatch, "HMAC Mismatch" },
        { "key-mode envelope read with a password", keyEnvelope, false, kRNCryptorHMACMismatch, "HMAC Mismatch" },
        { "password envelope read with keys", envelope, true, kRNCryptorHMACMismatch, "HMAC Mismatch" },
        { "authentic but padded wrongly", authenticEnvelope(0, HMACKey, badPadding), true,
            static_cast<int64_t>(CipherStatus::DecodeError), "" },
        { "authentic but claiming password mode", authenticEnvelope(kRNCryptorOptionHasPassword, HMACKey, badPadding),
            true, kRNCryptorUnknownHeader, "Unknown header" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Credentials& credentials = c.keyMode ? keyCredentials : passwordCredentials;
        Error error;
        EXPECT_FALSE(credentials.decryptOneShot(c.data, kFastSettings, &error));
        EXPECT_EQ(error.domain, kRNCryptorErrorDomain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.localizedDescription, c.description);

        // Streaming ends the same way, whatever it handed out before.
        StreamResult streamed = credentials.decryptStreaming(c.data, kFastSettings, 5);
        ASSERT_TRUE(streamed.error);
        EXPECT_EQ(streamed.error->code, c.code);
    }

    Error error;
    EXPECT_FALSE(RNDecryptor::decryptData(envelope, kFastSettings, "wrong password", &error));
    EXPECT_EQ(error.code, kRNCryptorHMACMismatch);

    // Unusable keys, IVs or salts are reported with the cipher's status codes.
    EXPECT_FALSE(RNEncryptor::encryptData(Data(), kFastSettings, SecureData(20, 1), HMACKey, &error));
    EXPECT_EQ(error.code, static_cast<int64_t>(CipherStatus::KeySizeError));
    EXPECT_FALSE(RNDecryptor::decryptData(keyEnvelope, kFastSettings, SecureData(31, 1), HMACKey, &error));
    EXPECT_EQ(error.code, static_cast<int64_t>(CipherStatus::KeySizeError));
    EXPECT_FALSE(RNEncryptor::encryptData(Data(), kFastSettings, encryptionKey, HMACKey, Data(15, 0), &error));
    EXPECT_EQ(error.code, static_cast<int64_t>(CipherStatus::ParamError));
    EXPECT_FALSE(
        RNEncryptor::encryptData(Data(), kFastSettings, password, Data(16, 0), Data(7, 0), Data(8, 0), &error));
    EXPECT_EQ(error.code, static_cast<int64_t>(CipherStatus::ParamError));
    EXPECT_EQ(error.domain, kRNCryptorErrorDomain);
}

// Any change to any byte is caught by the HMAC before anything is decrypted;
// only a first byte that names no known version is reported as such.
// Streaming decryption reports the same.
TEST(RNCryptorTest, EveryAlteredByteFailsWithHMACMismatch)
{
    const Credentials withPassword = Credentials::withPassword("password");
    const Credentials withKeys = Credentials::withKeys(SecureData(32, 0x11), SecureData(32, 0x22));
    struct Envelope {
        const char* name;
        Data bytes;
        const Credentials& credentials;
    } envelopes[] = {
        { "password mode",
            *RNEncryptor::encryptData(
                toData("thirty-two bytes of plaintext..."), kFastSettings, withPassword.password, nullptr),
            withPassword },
        { "key mode",
            *RNEncryptor::encryptData(
                toData("short"), kFastSettings, withKeys.encryptionKey, withKeys.HMACKey, nullptr),
            withKeys },
    };
    for (const Envelope& e : envelopes) {
        for (size_t index = 0; index < e.bytes.size(); ++index) {
            for (uint8_t mask : { 0x01, 0x80 }) {
                SCOPED_TRACE(std::string(e.name) + ", byte " + std::to_string(index) + " ^ " + std::to_string(mask));
                Data altered = e.bytes;
                altered[index] ^= mask;
                bool knownVersion = altered[0] == 2 || altered[0] == 3;
                int64_t expected = knownVersion ? kRNCryptorHMACMismatch : kRNCryptorUnknownHeader;
                Error error;
                ASSERT_FALSE(e.credentials.decryptOneShot(altered, kFastSettings, &error));
                EXPECT_EQ(error.code, expected);
                StreamResult streamed = e.credentials.decryptStreaming(altered, kFastSettings, 3);
                ASSERT_TRUE(streamed.error) << "streaming never reports success on altered data";
                EXPECT_EQ(streamed.error->code, expected);
            }
        }
    }
}

TEST(RNCryptorTest, StreamingHandlerCallsAndRelease)
{
    auto token = std::make_shared<int>(0);
    StreamResult result;
    auto encryptor = RNEncryptor::create(
        kFastSettings, "password",
        [&result, token](RNCryptor& cryptor, const Data& chunk) { collectInto(result)(cryptor, chunk); }, nullptr);
    ASSERT_TRUE(encryptor);
    EXPECT_EQ(token.use_count(), 2);
    encryptor->addData(Data(40, 'x'));
    EXPECT_EQ(result.chunks, 1); // header and two whole blocks
    EXPECT_EQ(result.output.size(), 34u + 32u);
    encryptor->finish();
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.chunks, 2);
    EXPECT_EQ(token.use_count(), 1) << "the handler is released when the operation ends";
    EXPECT_TRUE(encryptor->isFinished());
    EXPECT_EQ(encryptor->error(), nullptr);

    // Ignored once ended.
    encryptor->addData(Data(10, 'y'));
    encryptor->finish();
    EXPECT_EQ(result.chunks, 2);
    EXPECT_EQ(RNDecryptor::decryptData(result.output, kFastSettings, "password", nullptr), Data(40, 'x'));
}

TEST(RNCryptorTest, SecretsAreWipedOnceTheHeaderIsRead)
{
    Data envelope = *RNEncryptor::encryptData(toData("data"), kFastSettings, "password", nullptr);
    StreamResult result;
    RNDecryptor decryptor("password", collectInto(result));
    decryptor.setSettings(kFastSettings);
    decryptor.addData(std::span(envelope).first(33));
    EXPECT_TRUE(decryptor.holdsSecretsForTesting());
    decryptor.addData(std::span(envelope).subspan(33));
    EXPECT_FALSE(decryptor.holdsSecretsForTesting());
    decryptor.finish();
    EXPECT_FALSE(result.error);

    SecureData encryptionKey(32, 1), HMACKey(32, 2);
    RNDecryptor truncated(encryptionKey, HMACKey, nullptr);
    truncated.addData(Data { 3, 0, 1 });
    EXPECT_TRUE(truncated.holdsSecretsForTesting());
    truncated.finish();
    EXPECT_FALSE(truncated.holdsSecretsForTesting());
    ASSERT_TRUE(truncated.error());
    EXPECT_EQ(truncated.error()->code, kRNCryptorUnknownHeader);
}

TEST(RNCryptorTest, ConsistentTimeComparison)
{
    struct Case {
        const char* name;
        Data receiver;
        Data other;
        bool equal;
    } cases[] = {
        { "equal", { 1, 2, 3 }, { 1, 2, 3 }, true },
        { "last byte differs", { 1, 2, 3 }, { 1, 2, 4 }, false },
        { "other is a prefix", { 1, 2, 3 }, { 1, 2 }, false },
        { "other is empty", { 1, 2, 3 }, {}, false },
        { "other repeats the receiver", { 1, 2 }, { 1, 2, 1, 2 }, false },
        { "other longer, differing", { 1, 2 }, { 1, 2, 9 }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RNCryptor::rnc_isEqualInConsistentTime(c.receiver, c.other), c.equal) << c.name;
}

}
}
