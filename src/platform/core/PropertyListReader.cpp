#include "platform/core/Base64.h"
#include "platform/core/PropertyList.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <mutex>
#include <string>

namespace lorvane::plist {

namespace {

Error makeError(ErrorCode code, std::string reason)
{
    return Error::make(std::string(kErrorDomain), static_cast<int64_t>(code), "The property list could not be read.",
        std::move(reason));
}

// Per-parse state reachable from the SAX callbacks through ctxt->_private.
struct ParseState {
    bool entityDeclared = false;
};

void refuseEntityDeclaration(void* context)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    static_cast<ParseState*>(ctxt->_private)->entityDeclared = true;
    xmlStopParser(ctxt);
}

void onEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    refuseEntityDeclaration(context);
}

void onUnparsedEntityDeclaration(void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
{
    refuseEntityDeclaration(context);
}

struct ContextDeleter {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// XML turns every CR (and CR LF) in text into LF. The platform keeps a CR in
// a string as it is, and writeXml writes it raw, so CRs inside the text of
// <string> and <key> elements become character references, which XML keeps.
// The text of those elements runs from their start tag to the next "<".
std::string protectCarriageReturns(const Data& xml)
{
    std::string_view input(reinterpret_cast<const char*>(xml.data()), xml.size());
    std::string out;
    out.reserve(input.size() + 64);
    bool inText = false;
    for (size_t i = 0; i < input.size(); ++i) {
        char c = input[i];
        if (c == '<') {
            std::string_view rest = input.substr(i);
            inText = rest.starts_with("<string>") || rest.starts_with("<key>");
        } else if (c == '\r' && inText) {
            out += "&#13;";
            continue;
        }
        out += c;
    }
    return out;
}

bool isXmlWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isXmlWhitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isXmlWhitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isWhitespaceOnly(const xmlChar* content)
{
    if (!content)
        return true;
    for (const xmlChar* p = content; *p; ++p) {
        if (!isXmlWhitespace(static_cast<char>(*p)))
            return false;
    }
    return true;
}

bool named(const xmlNode* node, const char* name)
{
    return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::optional<int64_t> parseInteger(std::string_view text)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    // Magnitude limit: 2^63 - 1 for positive numbers, 2^63 for negative ones.
    const uint64_t limit = negative ? uint64_t { 1 } << 63 : (uint64_t { 1 } << 63) - 1;
    uint64_t magnitude = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (magnitude > (limit - digit) / base)
            return std::nullopt;
        magnitude = magnitude * base + digit;
    }
    if (negative)
        return magnitude == uint64_t { 1 } << 63 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

locale_t cLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// A decimal, exponent or hexadecimal floating number, "nan", "inf" or
// "infinity" (any case, optional sign), as the C library reads them in the C
// locale; overflow gives an infinity and underflow a subnormal or zero, as the
// platform's reader gives them.
std::optional<double> parseReal(std::string_view text)
{
    std::string copy(trimmed(text));
    if (copy.empty())
        return std::nullopt;
    char* end = nullptr;
    double value = strtod_l(copy.c_str(), &end, cLocale());
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    return value;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto yearOfEra = static_cast<unsigned>(year - era * 400);
    unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

std::optional<Date> parseDate(std::string_view text)
{
    text = trimmed(text);
    // YYYY-MM-DDTHH:MM:SSZ
    constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kPattern.size())
        return std::nullopt;
    for (size_t i = 0; i < kPattern.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i])
            return std::nullopt;
    }
    auto number = [&](size_t at, size_t length) {
        unsigned value = 0;
        for (size_t i = at; i < at + length; ++i)
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        return value;
    };
    unsigned year = number(0, 4);
    unsigned month = number(5, 2);
    unsigned day = number(8, 2);
    unsigned hour = number(11, 2);
    unsigned minute = number(14, 2);
    unsigned second = number(17, 2);
    static constexpr unsigned kDaysInMonth[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (day > kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0))
        return std::nullopt;
    int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return Date { static_cast<double>(seconds) };
}

class TreeReader {
public:
    explicit TreeReader(Error* error) : error_(error) { }

    std::optional<Value> readDocument(xmlNode* root)
    {
        if (!root || root->type != XML_ELEMENT_NODE || !named(root, "plist"))
            return fail("The document element is not <plist>.");
        xmlNode* cursor = root->children;
        xmlNode* element = nullptr;
        if (!nextElement(cursor, element))
            return std::nullopt;
        if (!element)
            return fail("The <plist> element holds no value.");
        std::optional<Value> value = readValue(element, 0);
        if (!value)
            return std::nullopt;
        xmlNode* extra = nullptr;
        if (!nextElement(cursor, extra))
            return std::nullopt;
        if (extra)
            return fail("The <plist> element holds more than one value.");
        return value;
    }

private:
    std::nullopt_t fail(std::string reason, ErrorCode code = ErrorCode::Malformed)
    {
        setError(error_, makeError(code, std::move(reason)));
        return std::nullopt;
    }

    // Finds the next element among siblings, starting at `cursor` and leaving
    // it after the element. Comments and processing instructions are skipped;
    // text must be white space. `element` is null at the end.
    bool nextElement(xmlNode*& cursor, xmlNode*& element)
    {
        element = nullptr;
        for (; cursor; cursor = cursor->next) {
            switch (cursor->type) {
            case XML_ELEMENT_NODE:
                element = cursor;
                cursor = cursor->next;
                return true;
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (!isWhitespaceOnly(cursor->content)) {
                    fail("Unexpected text between elements.");
                    return false;
                }
                break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                break;
            case XML_ENTITY_REF_NODE:
                fail("Entity references are not allowed.");
                return false;
            default:
                fail("Unexpected node in the property list.");
                return false;
            }
        }
        return true;
    }

    // The text content of a leaf element; child elements and entity
    // references fail.
    std::optional<std::string> textOf(xmlNode* element)
    {
        std::string text;
        for (xmlNode* child = element->children; child; child = child->next) {
            switch (child->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (child->content)
                    text += reinterpret_cast<const char*>(child->content);
                break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                break;
            case XML_ENTITY_REF_NODE:
                return fail("Entity references are not allowed.");
            default:
                return fail(std::string("The <") + reinterpret_cast<const char*>(element->name)
                    + "> element must hold text only.");
            }
        }
        return text;
    }

    std::optional<Value> readValue(xmlNode* element, size_t depth)
    {
        if (named(element, "dict"))
            return readDictionary(element, depth);
        if (named(element, "array"))
            return readArray(element, depth);
        if (named(element, "true") || named(element, "false")) {
            xmlNode* cursor = element->children;
            xmlNode* child = nullptr;
            if (!nextElement(cursor, child))
                return std::nullopt;
            if (child)
                return fail("A Boolean element must be empty.");
            return Value(named(element, "true"));
        }
        bool isKey = named(element, "key");
        if (!isKey && !named(element, "string") && !named(element, "integer") && !named(element, "real")
            && !named(element, "date") && !named(element, "data"))
            return fail(std::string("Unknown element <") + reinterpret_cast<const char*>(element->name) + ">.");
        if (isKey)
            return fail("A <key> outside a dictionary.");
        std::optional<std::string> text = textOf(element);
        if (!text)
            return std::nullopt;
        if (named(element, "string"))
            return Value(std::move(*text));
        if (named(element, "integer")) {
            std::optional<int64_t> number = parseInteger(*text);
            if (!number)
                return fail("An <integer> is malformed or outside the 64-bit range.");
            return Value(*number);
        }
        if (named(element, "real")) {
            std::optional<double> number = parseReal(*text);
            if (!number)
                return fail("A <real> is malformed.");
            return Value(*number);
        }
        if (named(element, "date")) {
            std::optional<Date> date = parseDate(*text);
            if (!date)
                return fail("A <date> is not of the form YYYY-MM-DDTHH:MM:SSZ.");
            return Value(*date);
        }
        std::optional<Data> bytes = base64::decodeIgnoringWhitespace(*text);
        if (!bytes)
            return fail("A <data> element holds invalid Base64.");
        return Value(std::move(*bytes));
    }

    std::optional<Value> readArray(xmlNode* element, size_t depth)
    {
        if (depth >= kMaxDepth)
            return fail("Arrays and dictionaries are nested too deeply.", ErrorCode::TooLarge);
        Value::Array array;
        xmlNode* cursor = element->children;
        while (true) {
            xmlNode* child = nullptr;
            if (!nextElement(cursor, child))
                return std::nullopt;
            if (!child)
                break;
            std::optional<Value> value = readValue(child, depth + 1);
            if (!value)
                return std::nullopt;
            array.push_back(std::move(*value));
        }
        return Value(std::move(array));
    }

    std::optional<Value> readDictionary(xmlNode* element, size_t depth)
    {
        if (depth >= kMaxDepth)
            return fail("Arrays and dictionaries are nested too deeply.", ErrorCode::TooLarge);
        Value::Dictionary dictionary;
        xmlNode* cursor = element->children;
        while (true) {
            xmlNode* keyElement = nullptr;
            if (!nextElement(cursor, keyElement))
                return std::nullopt;
            if (!keyElement)
                break;
            if (!named(keyElement, "key"))
                return fail("A dictionary value has no <key>.");
            std::optional<std::string> key = textOf(keyElement);
            if (!key)
                return std::nullopt;
            xmlNode* valueElement = nullptr;
            if (!nextElement(cursor, valueElement))
                return std::nullopt;
            if (!valueElement || named(valueElement, "key"))
                return fail("The key \"" + *key + "\" has no value.");
            std::optional<Value> value = readValue(valueElement, depth + 1);
            if (!value)
                return std::nullopt;
            if (!dictionary.emplace(std::move(*key), std::move(*value)).second)
                return fail("A dictionary holds a key twice.");
        }
        return Value(std::move(dictionary));
    }

    Error* error_;
};

}

std::optional<Value> readXml(const Data& xml, Error* error)
{
    if (xml.size() > kMaxXmlBytes) {
        setError(error, makeError(ErrorCode::TooLarge, "The property list is larger than the allowed size."));
        return std::nullopt;
    }
    static std::once_flag initialized;
    std::call_once(initialized, [] { xmlInitParser(); });

    std::string text = protectCarriageReturns(xml);
    std::unique_ptr<xmlParserCtxt, ContextDeleter> ctxt(xmlNewParserCtxt());
    if (!ctxt || !ctxt->sax) {
        setError(error, makeError(ErrorCode::Malformed, "The XML parser could not be created."));
        return std::nullopt;
    }
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->entityDecl = onEntityDeclaration;
    ctxt->sax->unparsedEntityDecl = onUnparsedEntityDeclaration;

    // No network, no DTD loading, no entity substitution (XML_PARSE_NOENT and
    // XML_PARSE_DTDLOAD stay off); CDATA sections become text; blank text is
    // kept (no XML_PARSE_NOBLANKS) because <string> white space is content.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    std::unique_ptr<xmlDoc, DocumentDeleter> document(
        xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
    if (state.entityDeclared) {
        setError(error, makeError(ErrorCode::Malformed, "Entity declarations are not allowed."));
        return std::nullopt;
    }
    if (!document || !ctxt->wellFormed) {
        std::string reason = "The XML is not well-formed.";
        if (const xmlError* last = xmlCtxtGetLastError(ctxt.get()); last && last->message) {
            std::string message = last->message;
            while (!message.empty() && isXmlWhitespace(message.back()))
                message.pop_back();
            reason += " Line " + std::to_string(last->line) + ": " + message;
        }
        setError(error, makeError(ErrorCode::Malformed, std::move(reason)));
        return std::nullopt;
    }
    TreeReader reader(error);
    return reader.readDocument(xmlDocGetRootElement(document.get()));
}

std::string_view kindWithArticle(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Null:
        return "nothing";
    case Value::Kind::Boolean:
        return "a boolean";
    case Value::Kind::Integer:
        return "an integer";
    case Value::Kind::Real:
        return "a real number";
    case Value::Kind::String:
        return "a string";
    case Value::Kind::Data:
        return "data";
    case Value::Kind::Date:
        return "a date";
    case Value::Kind::Array:
        return "an array";
    case Value::Kind::Dictionary:
        return "a dictionary";
    }
    return "an unknown value";
}

}
