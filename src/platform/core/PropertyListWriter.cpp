#include "platform/core/Base64.h"
#include "platform/core/PropertyList.h"
#include "platform/core/Unicode.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::plist {

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";

struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};

// The civil date (proleptic Gregorian) of a day counted from 1970-01-01.
CivilDate civilFromDays(int64_t days)
{
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned mp = (5 * dayOfYear + 2) / 153;
    unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    unsigned month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
    return { year, month, day };
}

class Writer {
public:
    explicit Writer(Error* error) : error_(error) { }

    bool write(const Value& value, size_t depth)
    {
        std::string indent(depth, '\t');
        switch (value.kind()) {
        case Value::Kind::Null:
            return fail("A null value cannot be written to a property list.");
        case Value::Kind::Boolean:
            out_ += indent + (value.asBoolean() ? "<true/>\n" : "<false/>\n");
            return true;
        case Value::Kind::Integer: {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%" PRId64, value.asInteger());
            out_ += indent + "<integer>" + buffer + "</integer>\n";
            return true;
        }
        case Value::Kind::Real:
            out_ += indent + "<real>" + realText(value.asReal()) + "</real>\n";
            return true;
        case Value::Kind::String:
            out_ += indent + "<string>";
            if (!appendEscaped(value.asString()))
                return false;
            out_ += "</string>\n";
            return true;
        case Value::Kind::Data: {
            size_t lineLength = 76 - 8 * std::min<size_t>(depth, 8);
            out_ += indent + "<data>\n";
            out_ += base64::encodeWrapped(value.asData(), lineLength, indent);
            out_ += indent + "</data>\n";
            return true;
        }
        case Value::Kind::Date: {
            std::string text;
            if (!dateText(value.asDate(), text))
                return false;
            out_ += indent + "<date>" + text + "</date>\n";
            return true;
        }
        case Value::Kind::Array: {
            const auto& array = value.asArray();
            if (array.empty()) {
                out_ += indent + "<array/>\n";
                return true;
            }
            out_ += indent + "<array>\n";
            for (const auto& element : array) {
                if (!write(element, depth + 1))
                    return false;
            }
            out_ += indent + "</array>\n";
            return true;
        }
        case Value::Kind::Dictionary: {
            const auto& dictionary = value.asDictionary();
            if (dictionary.empty()) {
                out_ += indent + "<dict/>\n";
                return true;
            }
            std::vector<const Value::Dictionary::value_type*> entries;
            entries.reserve(dictionary.size());
            for (const auto& entry : dictionary)
                entries.push_back(&entry);
            std::sort(entries.begin(), entries.end(),
                [](const auto* a, const auto* b) { return unicode::compareUtf16(a->first, b->first) < 0; });
            out_ += indent + "<dict>\n";
            for (const auto* entry : entries) {
                out_ += indent + "\t<key>";
                if (!appendEscaped(entry->first))
                    return false;
                out_ += "</key>\n";
                if (!write(entry->second, depth + 1))
                    return false;
            }
            out_ += indent + "</dict>\n";
            return true;
        }
        }
        return fail("Unknown value kind.");
    }

    std::string& output() { return out_; }

private:
    bool fail(std::string reason)
    {
        setError(error_,
            Error::make(std::string(kErrorDomain), static_cast<int64_t>(ErrorCode::Unwritable),
                "The property list could not be written.", std::move(reason)));
        return false;
    }

    bool appendEscaped(const std::string& text)
    {
        if (!unicode::isValidUtf8(text))
            return fail("A string is not valid UTF-8.");
        for (char c : text) {
            switch (c) {
            case '&':
                out_ += "&amp;";
                break;
            case '<':
                out_ += "&lt;";
                break;
            case '>':
                out_ += "&gt;";
                break;
            default:
                out_ += c;
            }
        }
        return true;
    }

    static std::string realText(double value)
    {
        if (value == 0.0)
            return "0.0";
        if (std::isnan(value))
            return "nan";
        if (std::isinf(value))
            return value > 0 ? "+infinity" : "-infinity";
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        return buffer;
    }

    bool dateText(Date date, std::string& text)
    {
        double seconds = std::floor(date.secondsSince1970);
        if (!(seconds >= kFirstDateSecond && seconds < kEndOfDateSeconds))
            return fail("A date lies outside the years 0000 to 9999.");
        auto whole = static_cast<int64_t>(seconds);
        int64_t days = whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400);
        int64_t secondOfDay = whole - days * 86400;
        CivilDate civil = civilFromDays(days);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(civil.year),
            civil.month, civil.day, static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
            static_cast<int>(secondOfDay % 60));
        text = buffer;
        return true;
    }

    Error* error_;
    std::string out_;
};

}

std::optional<Data> writeXml(const Value& root, Error* error)
{
    Writer writer(error);
    writer.output() += kHeader;
    if (!writer.write(root, 0))
        return std::nullopt;
    writer.output() += kFooter;
    return toData(writer.output());
}

namespace {

bool xmlAllows(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// The key as a person may read it in a message: what XML cannot hold
// replaced by U+FFFD.
std::string readableKey(std::string_view key)
{
    std::string readable;
    for (char32_t c : unicode::toCodePoints(key)) {
        if (!xmlAllows(c))
            c = 0xFFFD;
        unicode::appendUtf8(readable, c);
    }
    return readable;
}

std::string joined(const std::string& path, std::string_view step)
{
    return path.empty() ? std::string(step) : path + "/" + std::string(step);
}

std::optional<TextXmlCannotHold> findIn(const Value& value, const std::string& path, size_t depth)
{
    if (depth > kMaxDepth)
        return std::nullopt;
    if (value.isString()) {
        if (std::optional<std::string> reason = whyXmlCannotHold(value.asString()))
            return TextXmlCannotHold { path, *reason };
    } else if (value.isArray()) {
        const Value::Array& array = value.asArray();
        for (size_t i = 0; i < array.size(); ++i) {
            if (auto found = findIn(array[i], joined(path, std::to_string(i)), depth + 1))
                return found;
        }
    } else if (value.isDictionary()) {
        for (const auto& [key, element] : value.asDictionary()) {
            if (std::optional<std::string> reason = whyXmlCannotHold(key))
                return TextXmlCannotHold { joined(path, readableKey(key)), *reason + " in its key" };
            if (auto found = findIn(element, joined(path, key), depth + 1))
                return found;
        }
    }
    return std::nullopt;
}

}

std::optional<std::string> whyXmlCannotHold(std::string_view text)
{
    if (!unicode::isValidUtf8(text))
        return std::string("bytes that are not UTF-8");
    for (unsigned char byte : text) {
        // Only bytes below 0x20 and the encodings of U+FFFE and U+FFFF
        // (EF BF BE, EF BF BF) can spell what XML does not allow.
        if (byte < 0x20 || byte == 0xEF) {
            for (char32_t c : unicode::toCodePoints(text)) {
                if (!xmlAllows(c)) {
                    char name[16];
                    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
                    return "the character " + std::string(name);
                }
            }
            break;
        }
    }
    return std::nullopt;
}

std::optional<TextXmlCannotHold> findTextXmlCannotHold(const Value& value)
{
    return findIn(value, std::string(), 0);
}

}
