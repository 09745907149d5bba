#include "settings/QVTFileDecryptor.h"

#include "logging/core/Log.h"
#include "platform/core/Base64.h"
#include "platform/core/Error.h"
#include "platform/core/Json.h"
#include "platform/core/Unicode.h"
#include "platform/core/Value.h"
#include "platform/crypto/Cipher.h"
#include "platform/runtime/ForeignInputLog.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <cstddef>

namespace lorvane {

namespace {

// The built-in key string; the cipher takes its first 8 characters as UTF-8
// bytes, so its ninth character is never used. Link producers rely on it.
constexpr std::string_view kLaunchPayloadKeyString = "tovriskal";
constexpr size_t kDesKeyLength = 8;

// Characters of the link's scheme and its ":" in front of the payload.
constexpr size_t kSchemeCharacters = 5;

// Far beyond any real link (a few kilobytes); longer texts are refused
// before anything is decoded.
constexpr size_t kMaxLinkLength = 1024 * 1024;

std::string_view textOf(const Data& bytes)
{
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The text after its first `count` UTF-16 units, or nullopt when the text is
// shorter, is not UTF-8, or the cut would split a character.
// e.g. ("qvtx:abc", 5) => "abc"
std::optional<std::string_view> dropLeadingCharacters(std::string_view text, size_t count)
{
    size_t units = 0;
    size_t offset = 0;
    while (units < count) {
        if (offset >= text.size())
            return std::nullopt;
        const auto lead = static_cast<uint8_t>(text[offset]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (offset + length > text.size() || !unicode::isValidUtf8(text.substr(offset, length)))
            return std::nullopt;
        offset += length;
        units += length == 4 ? 2 : 1;
    }
    if (units != count)
        return std::nullopt;
    return text.substr(offset);
}

// A JSON object read from the text; nullopt for anything else.
std::optional<Value::Dictionary> jsonObject(std::string_view text)
{
    std::optional<Value> value = json::parse(text);
    if (!value || !value->isDictionary())
        return std::nullopt;
    return std::move(value->asDictionary());
}

const std::string* stringMember(const Value::Dictionary& object, std::string_view key)
{
    auto found = object.find(key);
    return found != object.end() && found->second.isString() ? &found->second.asString() : nullptr;
}

// Characters that stand for themselves in a query value: the unreserved ones
// and the delimiters that carry no meaning inside a value. Everything else
// ("&", "#", "+", "%", blanks, controls, non-ASCII bytes, ...) is
// percent-encoded, so that a token can neither end the value nor the query.
bool standsForItselfInQueryValue(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~!$()*,;:@/?=").find(c) != std::string_view::npos;
}

// e.g. "a b&c" => "a%20b%26c"; "eyJ0.x-y_z~" => "eyJ0.x-y_z~"
std::string percentEncodedQueryValue(std::string_view value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (char c : value) {
        if (standsForItselfInQueryValue(c)) {
            encoded += c;
        } else {
            const auto byte = static_cast<uint8_t>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

// Decoded session identifiers must be readable text: UTF-8 without control
// characters.
bool isReadableText(std::string_view text)
{
    return unicode::isValidUtf8(text)
        && std::none_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
}

// The assessment uid: the text a Base64 uid stands for, or the text itself
// when it is no Base64 of readable text (a plain uid of eight digits is valid
// Base64 all the same).
std::string assessmentUid(const std::string& text)
{
    if (std::optional<Data> decoded = base64::decodeStrict(text)) {
        if (isReadableText(textOf(*decoded)))
            return toString(*decoded);
    }
    return text;
}

// What a well-formed link carries, read completely before anything is stored.
struct LaunchLink {
    std::string assessmentBase; // the assessment URL up to its last "/"
    std::string sessionParameters;
    bool hasClientInfo = false;
    std::string token; // empty for a null, empty or absent token
};

std::optional<LaunchLink> refuse(const char* reason)
{
    DDLogWarn("Launch link ignored: %s", reason);
    return std::nullopt;
}

std::optional<LaunchLink> readLaunchLink(QVTFileDecryptor& decryptor, std::string_view linkText)
{
    if (linkText.size() > kMaxLinkLength)
        return refuse("the link is too long");
    std::optional<std::string_view> payload = dropLeadingCharacters(linkText, kSchemeCharacters);
    if (!payload)
        return refuse("the link is too short");

    std::optional<Data> outerBytes = base64::decodeStrict(*payload);
    if (!outerBytes)
        return refuse("the payload is not Base64");
    std::optional<Value::Dictionary> outer = jsonObject(textOf(*outerBytes));
    if (!outer)
        return refuse("the payload is not a JSON object");

    const std::string* encrypted = stringMember(*outer, "enryptedString");
    if (!encrypted)
        return refuse("the payload has no \"enryptedString\" text");
    std::optional<Data> ciphertext = base64::decodeStrict(*encrypted);
    if (!ciphertext)
        return refuse("\"enryptedString\" is not Base64");
    std::optional<Data> plaintext = decryptor.decryptData(*ciphertext);
    if (!plaintext)
        return refuse("\"enryptedString\" does not decrypt");
    std::string_view plainText = textOf(*plaintext);
    if (!unicode::isValidUtf8(plainText))
        return refuse("the decrypted text is not UTF-8");
    const size_t lastBrace = plainText.rfind('}');
    if (lastBrace == std::string_view::npos)
        return refuse("the decrypted text holds no \"}\"");
    std::optional<Value::Dictionary> inner = jsonObject(plainText.substr(0, lastBrace + 1));
    if (!inner)
        return refuse("the decrypted text is not a JSON object");

    const std::string* assessmentUrl = stringMember(*inner, "AssessmentUrl");
    if (!assessmentUrl)
        return refuse("the decrypted object has no \"AssessmentUrl\" text");
    const size_t lastSlash = assessmentUrl->rfind('/');
    if (lastSlash == std::string::npos)
        return refuse("\"AssessmentUrl\" holds no \"/\"");
    LaunchLink link;
    link.assessmentBase = assessmentUrl->substr(0, lastSlash);
    const std::string lastSegment = assessmentUrl->substr(lastSlash + 1);
    link.sessionParameters = lastSegment.substr(0, lastSegment.find(' '));

    auto clientInfo = outer->find("clientInfo");
    if (clientInfo != outer->end()) {
        link.hasClientInfo = true;
        std::optional<Data> infoBytes;
        if (clientInfo->second.isString())
            infoBytes = base64::decodeStrict(clientInfo->second.asString());
        if (!infoBytes)
            return refuse("\"clientInfo\" is not Base64 text");
        std::optional<Value::Dictionary> info = jsonObject(textOf(*infoBytes));
        if (!info)
            return refuse("\"clientInfo\" is not a JSON object");
        auto token = info->find("token");
        if (token != info->end() && !token->second.isNull()) {
            if (!token->second.isString())
                return refuse("\"token\" is neither text nor null");
            link.token = token->second.asString();
        }
    }
    return link;
}

}

std::optional<std::string> QVTFileDecryptor::getTestUrl(const URL& url)
{
    std::optional<LaunchLink> link = readLaunchLink(*this, url.absoluteString());
    if (!link)
        return std::nullopt;

    std::string startUrl = link->assessmentBase + "/" + link->sessionParameters;
    forgetSessionIdentifiers();
    captureSessionIdentifiersFromParameters(link->sessionParameters);
    if (!link->hasClientInfo)
        DDLogDebug("No Client info");
    else if (!link->token.empty())
        startUrl += "?token=" + percentEncodedQueryValue(link->token);
    DDLogDebug("assessmentURL: %s", ForeignInputLog::excerpt(startUrl).c_str());
    return startUrl;
}

std::optional<Data> QVTFileDecryptor::decryptData(std::span<const uint8_t> data)
{
    const auto* key = reinterpret_cast<const uint8_t*>(kLaunchPayloadKeyString.data());
    Error error;
    std::optional<Data> plaintext = Cipher::crypt<Data>(CipherAlgorithm::DesCbc, CipherPadding::None,
        CipherOperation::Decrypt, std::span<const uint8_t>(key, kDesKeyLength), kLaunchPayloadIV, data, &error);
    if (!plaintext)
        DDLogDebug("Launch payload does not decrypt: %s", error.summary().c_str());
    return plaintext;
}

void QVTFileDecryptor::forgetSessionIdentifiers()
{
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    QVTEncryptedUserDefaults::WriteBatch batch(store);
    for (const std::string_view name : { "tenantAlias", "assessmentUid" }) {
        const std::string key = prefixKey(name);
        if (!store.secureObjectForKey(key))
            continue;
        store.setSecureObject(std::nullopt, key);
        DDLogInfo("Session identifier %s of an earlier launch link forgotten", std::string(name).c_str());
    }
}

void QVTFileDecryptor::captureSessionIdentifiersFromParameters(std::string_view parameters)
{
    if (parameters.empty())
        return;
    std::optional<Data> bytes = base64::decodeStrict(parameters);
    if (!bytes) {
        DDLogDebug("Assessment URL parameters are not base64, no session identifiers captured");
        return;
    }
    std::optional<Value::Dictionary> object = jsonObject(textOf(*bytes));
    if (!object) {
        DDLogDebug("Assessment URL parameters are not a JSON object, no session identifiers captured");
        return;
    }

    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    QVTEncryptedUserDefaults::WriteBatch batch(store);
    const std::string* alias = stringMember(*object, "alias");
    if (alias && !alias->empty()) {
        store.setSecureString(*alias, prefixKey("tenantAlias"));
        DDLogInfo("Captured tenant alias: %s", ForeignInputLog::excerpt(*alias).c_str());
    }
    const std::string* uidText = stringMember(*object, "uid");
    if (uidText && !uidText->empty()) {
        const std::string uid = assessmentUid(*uidText);
        store.setSecureString(uid, prefixKey("assessmentUid"));
        DDLogInfo("Captured assessment uid: %s", ForeignInputLog::excerpt(uid).c_str());
    }
}

}
