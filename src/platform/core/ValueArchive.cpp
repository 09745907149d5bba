#include "platform/core/ValueArchive.h"

#include <bit>
#include <cstring>

namespace lorvane::valuearchive {

namespace {

constexpr uint8_t kMagic[] = { 'L', 'V', 'A' };
constexpr uint8_t kVersion = 1;

enum Tag : uint8_t {
    kNull = 0x00,
    kFalse = 0x01,
    kTrue = 0x02,
    kInteger = 0x03,
    kReal = 0x04,
    kString = 0x05,
    kData = 0x06,
    kDate = 0x07,
    kArray = 0x08,
    kDictionary = 0x09,
};

void putVarint(Data& out, uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

void putDouble(Data& out, double value)
{
    auto bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void putBytes(Data& out, const void* bytes, size_t length)
{
    putVarint(out, length);
    const auto* begin = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), begin, begin + length);
}

void putValue(Data& out, const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Null:
        out.push_back(kNull);
        return;
    case Value::Kind::Boolean:
        out.push_back(value.asBoolean() ? kTrue : kFalse);
        return;
    case Value::Kind::Integer: {
        auto number = static_cast<uint64_t>(value.asInteger());
        out.push_back(kInteger);
        putVarint(out, number << 1 ^ (value.asInteger() < 0 ? ~uint64_t { 0 } : 0));
        return;
    }
    case Value::Kind::Real:
        out.push_back(kReal);
        putDouble(out, value.asReal());
        return;
    case Value::Kind::String:
        out.push_back(kString);
        putBytes(out, value.asString().data(), value.asString().size());
        return;
    case Value::Kind::Data:
        out.push_back(kData);
        putBytes(out, value.asData().data(), value.asData().size());
        return;
    case Value::Kind::Date:
        out.push_back(kDate);
        putDouble(out, value.asDate().secondsSince1970);
        return;
    case Value::Kind::Array:
        out.push_back(kArray);
        putVarint(out, value.asArray().size());
        for (const auto& element : value.asArray())
            putValue(out, element);
        return;
    case Value::Kind::Dictionary:
        // The map orders keys by bytes, which is the archive's order.
        out.push_back(kDictionary);
        putVarint(out, value.asDictionary().size());
        for (const auto& [key, element] : value.asDictionary()) {
            putBytes(out, key.data(), key.size());
            putValue(out, element);
        }
        return;
    }
}

class Reader {
public:
    Reader(const Data& bytes, Error* error) : bytes_(bytes), error_(error) { }

    std::optional<Value> readArchive()
    {
        if (bytes_.size() < 4 || std::memcmp(bytes_.data(), kMagic, sizeof kMagic) != 0)
            return fail(ErrorCode::Malformed, "The bytes are not a value archive.");
        if (bytes_[3] != kVersion)
            return fail(ErrorCode::UnknownVersion, "The value archive has an unknown version.");
        position_ = 4;
        std::optional<Value> value = readValue(0);
        if (value && position_ != bytes_.size())
            return fail(ErrorCode::Malformed, "The value archive has bytes after its value.");
        return value;
    }

private:
    std::nullopt_t fail(ErrorCode code, std::string reason)
    {
        setError(error_,
            Error::make(std::string(kErrorDomain), static_cast<int64_t>(code), "The stored value could not be read.",
                std::move(reason)));
        return std::nullopt;
    }

    std::nullopt_t truncated() { return fail(ErrorCode::Malformed, "The value archive is truncated."); }

    size_t left() const { return bytes_.size() - position_; }

    bool readVarint(uint64_t& value)
    {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (position_ >= bytes_.size())
                return false;
            uint8_t byte = bytes_[position_++];
            uint64_t bits = byte & 0x7f;
            // The tenth byte may only carry the top bit of a 64-bit number.
            if (shift == 63 && bits > 1)
                return false;
            value |= bits << shift;
            if (!(byte & 0x80))
                return byte != 0 || shift == 0; // no redundant zero byte at the end
        }
        return false;
    }

    bool readDouble(double& value)
    {
        if (left() < 8)
            return false;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= uint64_t { bytes_[position_ + i] } << (8 * i);
        position_ += 8;
        value = std::bit_cast<double>(bits);
        return true;
    }

    // A length followed by that many bytes.
    bool readBytes(const uint8_t*& begin, size_t& length)
    {
        uint64_t declared = 0;
        if (!readVarint(declared) || declared > left())
            return false;
        begin = bytes_.data() + position_;
        length = static_cast<size_t>(declared);
        position_ += length;
        return true;
    }

    std::optional<Value> readValue(size_t depth)
    {
        if (position_ >= bytes_.size())
            return truncated();
        uint8_t tag = bytes_[position_++];
        switch (tag) {
        case kNull:
            return Value();
        case kFalse:
            return Value(false);
        case kTrue:
            return Value(true);
        case kInteger: {
            uint64_t zigzag = 0;
            if (!readVarint(zigzag))
                return fail(ErrorCode::Malformed, "The value archive holds a malformed integer.");
            return Value(static_cast<int64_t>(zigzag >> 1 ^ (~(zigzag & 1) + 1)));
        }
        case kReal:
        case kDate: {
            double number = 0;
            if (!readDouble(number))
                return truncated();
            return tag == kReal ? Value(number) : Value(Date { number });
        }
        case kString:
        case kData: {
            const uint8_t* begin = nullptr;
            size_t length = 0;
            if (!readBytes(begin, length))
                return truncated();
            if (tag == kString)
                return Value(std::string(reinterpret_cast<const char*>(begin), length));
            return Value(lorvane::Data(begin, begin + length));
        }
        case kArray:
            return readArray(depth);
        case kDictionary:
            return readDictionary(depth);
        default:
            return fail(ErrorCode::Malformed, "The value archive holds an unknown kind of value.");
        }
    }

    // Every element takes at least one byte, so a count beyond the bytes left
    // is malformed; checking it first keeps hostile counts from driving work.
    bool readCount(uint64_t& count) { return readVarint(count) && count <= left(); }

    std::optional<Value> readArray(size_t depth)
    {
        if (depth >= kMaxDepth)
            return fail(ErrorCode::TooDeep, "The value archive is nested too deeply.");
        uint64_t count = 0;
        if (!readCount(count))
            return truncated();
        Value::Array array;
        for (uint64_t i = 0; i < count; ++i) {
            std::optional<Value> element = readValue(depth + 1);
            if (!element)
                return std::nullopt;
            array.push_back(std::move(*element));
        }
        return Value(std::move(array));
    }

    std::optional<Value> readDictionary(size_t depth)
    {
        if (depth >= kMaxDepth)
            return fail(ErrorCode::TooDeep, "The value archive is nested too deeply.");
        uint64_t count = 0;
        if (!readCount(count))
            return truncated();
        Value::Dictionary dictionary;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* begin = nullptr;
            size_t length = 0;
            if (!readBytes(begin, length))
                return truncated();
            std::string key(reinterpret_cast<const char*>(begin), length);
            if (!dictionary.empty() && !(dictionary.rbegin()->first < key))
                return fail(ErrorCode::Malformed, "The value archive's dictionary keys are out of order.");
            std::optional<Value> element = readValue(depth + 1);
            if (!element)
                return std::nullopt;
            dictionary.emplace_hint(dictionary.end(), std::move(key), std::move(*element));
        }
        return Value(std::move(dictionary));
    }

    const Data& bytes_;
    Error* error_;
    size_t position_ = 0;
};

}

Data archive(const Value& value)
{
    Data out(std::begin(kMagic), std::end(kMagic));
    out.push_back(kVersion);
    putValue(out, value);
    return out;
}

std::optional<Value> unarchive(const Data& bytes, Error* error)
{
    return Reader(bytes, error).readArchive();
}

}
