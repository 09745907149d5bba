#include "platform/core/Json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::json {

namespace {

// Builds the Value from the parser's events with a stack of open containers,
// so that neither parsing nor building recurses. Refusing an event (false)
// stops the parser at once.
class ValueBuilder {
public:
    explicit ValueBuilder(size_t maxDepth)
        : maxDepth_(maxDepth)
    {
    }

    bool null() { return add(Value()); }
    bool boolean(bool value) { return add(Value(value)); }
    bool number_integer(nlohmann::json::number_integer_t value) { return add(Value(static_cast<int64_t>(value))); }
    bool number_unsigned(nlohmann::json::number_unsigned_t value)
    {
        if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return add(Value(static_cast<int64_t>(value)));
        return add(Value(static_cast<double>(value)));
    }
    bool number_float(nlohmann::json::number_float_t value, const std::string&)
    {
        // Numbers beyond the range of a double are refused rather than read as infinity.
        if (!std::isfinite(value))
            return false;
        return add(Value(static_cast<double>(value)));
    }
    bool string(std::string& value) { return add(Value(std::move(value))); }
    bool binary(nlohmann::json::binary_t&) { return false; }

    bool start_object(size_t) { return open(Value(Value::Dictionary {})); }
    bool key(std::string& name)
    {
        open_.back().key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(size_t) { return open(Value(Value::Array {})); }
    bool end_array() { return close(); }

    template <typename Exception> bool parse_error(size_t, const std::string&, const Exception&) { return false; }

    std::optional<Value> take() { return std::move(result_); }

private:
    struct Container {
        Value value;
        std::string key;
    };

    bool open(Value container)
    {
        if (open_.size() >= maxDepth_)
            return false;
        open_.push_back(Container { std::move(container), {} });
        return true;
    }

    bool close()
    {
        Value finished = std::move(open_.back().value);
        open_.pop_back();
        return add(std::move(finished));
    }

    bool add(Value value)
    {
        if (open_.empty()) {
            result_ = std::move(value);
            return true;
        }
        Container& parent = open_.back();
        if (parent.value.isArray())
            parent.value.asArray().push_back(std::move(value));
        else
            parent.value.asDictionary().insert_or_assign(std::move(parent.key), std::move(value));
        return true;
    }

    size_t maxDepth_;
    std::vector<Container> open_;
    std::optional<Value> result_;
};

}

std::optional<Value> parse(std::string_view text, size_t maxDepth)
{
    ValueBuilder builder(maxDepth);
    const char* begin = text.data();
    if (!nlohmann::json::sax_parse(begin, begin + text.size(), &builder))
        return std::nullopt;
    return builder.take();
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`; 0 when
// the bytes there are not one (RFC 3629: no overlongs, no surrogates, at most
// U+10FFFF).
size_t utf8SequenceLength(std::string_view text)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xc0) == 0x80; };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if ((lead == 0xe0 && byte(1) < 0xa0) || (lead == 0xed && byte(1) > 0x9f))
            return 0;
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if ((lead == 0xf0 && byte(1) < 0x90) || (lead == 0xf4 && byte(1) > 0x8f))
            return 0;
        return 4;
    }
    return 0;
}

void appendQuoted(std::string& out, std::string_view text)
{
    static const char* kHex = "0123456789abcdef";
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        // Runs of plain ASCII go out as they are.
        size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) >= 0x20
            && static_cast<unsigned char>(text[run]) < 0x80 && text[run] != '"' && text[run] != '\\')
            ++run;
        if (run > i) {
            out.append(text.substr(i, run - i));
            i = run;
            continue;
        }
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        default: break;
        }
        if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
            ++i;
            continue;
        }
        size_t length = utf8SequenceLength(text.substr(i));
        if (length == 0) {
            out += "\xef\xbf\xbd"; // U+FFFD for a byte that starts no well-formed sequence
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out.push_back('"');
}

}

std::string quote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

namespace {

class Writer {
public:
    Writer(Style style, size_t maxDepth)
        : style_(style)
        , maxDepth_(maxDepth)
    {
    }

    bool write(const Value& value, size_t depth)
    {
        switch (value.kind()) {
        case Value::Kind::Null:
            text_ += "null";
            return true;
        case Value::Kind::Boolean:
            text_ += value.asBoolean() ? "true" : "false";
            return true;
        case Value::Kind::Integer:
            text_ += std::to_string(value.asInteger());
            return true;
        case Value::Kind::Real: {
            double number = value.asReal();
            if (!std::isfinite(number))
                return false;
            char buffer[64];
            auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
            if (error != std::errc())
                return false;
            text_.append(buffer, end);
            return true;
        }
        case Value::Kind::String:
            appendQuoted(text_, value.asString());
            return true;
        case Value::Kind::Array:
            return writeContainer(value.asArray(), depth, '[', ']', [this, depth](const Value& element) {
                return write(element, depth + 1);
            });
        case Value::Kind::Dictionary:
            return writeContainer(value.asDictionary(), depth, '{', '}', [this, depth](const auto& member) {
                appendQuoted(text_, member.first);
                text_ += style_ == Style::Pretty ? ": " : ":";
                return write(member.second, depth + 1);
            });
        case Value::Kind::Data:
        case Value::Kind::Date:
            return false;
        }
        return false;
    }

    std::string take() { return std::move(text_); }

private:
    template <class Container, class WriteItem>
    bool writeContainer(const Container& items, size_t depth, char open, char close, WriteItem writeItem)
    {
        if (depth >= maxDepth_)
            return false;
        text_ += open;
        bool first = true;
        for (const auto& item : items) {
            if (!first)
                text_ += ',';
            first = false;
            newline(depth + 1);
            if (!writeItem(item))
                return false;
        }
        if (!items.empty())
            newline(depth);
        text_ += close;
        return true;
    }

    void newline(size_t depth)
    {
        if (style_ != Style::Pretty)
            return;
        text_ += '\n';
        text_.append(depth * 2, ' ');
    }

    Style style_;
    size_t maxDepth_;
    std::string text_;
};

}

std::optional<std::string> write(const Value& value, Style style, size_t maxDepth)
{
    Writer writer(style, maxDepth);
    if (!writer.write(value, 0))
        return std::nullopt;
    return writer.take();
}

}
