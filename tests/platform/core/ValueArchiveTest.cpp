#include "platform/core/ValueArchive.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

namespace lorvane {
namespace {

using Dict = Value::Dictionary;
using Array = Value::Array;

// Same kind and same bits all the way down (Value's == lets NaN equal NaN and
// 0.0 equal -0.0; the archive must keep the exact bits).
bool identical(const Value& a, const Value& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Value::Kind::Real:
        return std::bit_cast<uint64_t>(a.asReal()) == std::bit_cast<uint64_t>(b.asReal());
    case Value::Kind::Date:
        return std::bit_cast<uint64_t>(a.asDate().secondsSince1970)
            == std::bit_cast<uint64_t>(b.asDate().secondsSince1970);
    case Value::Kind::Array: {
        if (a.asArray().size() != b.asArray().size())
            return false;
        for (size_t i = 0; i < a.asArray().size(); ++i) {
            if (!identical(a.asArray()[i], b.asArray()[i]))
                return false;
        }
        return true;
    }
    case Value::Kind::Dictionary: {
        if (a.asDictionary().size() != b.asDictionary().size())
            return false;
        for (auto i = a.asDictionary().begin(), j = b.asDictionary().begin(); i != a.asDictionary().end(); ++i, ++j) {
            if (i->first != j->first || !identical(i->second, j->second))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

Value nested(size_t depth)
{
    Value value(1);
    for (size_t i = 0; i < depth; ++i)
        value = Value(Array { std::move(value) });
    return value;
}

TEST(ValueArchiveTest, EveryKindRoundTripsExactly)
{
    Data allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.push_back(static_cast<uint8_t>(i));
    struct Case {
        const char* name;
        Value value;
    } const kCases[] = {
        { "null", Value() },
        { "false", Value(false) },
        { "true", Value(true) },
        { "zero", Value(0) },
        { "one", Value(1) },
        { "minus one", Value(-1) },
        { "63", Value(63) },
        { "64", Value(64) },
        { "-65", Value(-65) },
        { "largest integer", Value(std::numeric_limits<int64_t>::max()) },
        { "smallest integer", Value(std::numeric_limits<int64_t>::min()) },
        { "real one", Value(1.0) },
        { "negative zero", Value(-0.0) },
        { "tenth", Value(0.1) },
        { "subnormal", Value(4.9406564584124654e-324) },
        { "largest real", Value(DBL_MAX) },
        { "infinity", Value(HUGE_VAL) },
        { "NaN with payload", Value(std::bit_cast<double>(uint64_t { 0x7ff8000000012345 })) },
        { "empty string", Value("") },
        { "string with NUL and invalid UTF-8", Value(std::string("a\0b\xff", 4)) },
        { "empty data", Value(Data {}) },
        { "all bytes", Value(allBytes) },
        { "long data", Value(Data(100000, 0xab)) },
        { "date with fraction", Value(Date { 1709214307.123456789 }) },
        { "negative date", Value(Date { -1e12 }) },
        { "empty array", Value(Array {}) },
        { "empty dictionary", Value(Dict {}) },
        { "dictionary with empty key",
            Value(Dict { { "", Value(1) }, { "\xff", Value() }, { "B", Value(2.0) }, { "a", Value(true) } }) },
        { "mixed nesting",
            Value(Dict { { "rules", Value(Array { Value(Dict { { "active", Value(true) }, { "action", Value(1) } }),
                                          Value(Array { Value(), Value(Date { 1 }) }) }) },
                { "salt", Value(Data(32, 7)) } }) },
        { "nested to the limit", nested(valuearchive::kMaxDepth) },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Data bytes = valuearchive::archive(c.value);
        Error error;
        std::optional<Value> back = valuearchive::unarchive(bytes, &error);
        ASSERT_TRUE(back.has_value()) << error.summary();
        EXPECT_TRUE(identical(*back, c.value));
        // Canonical: archiving again gives the same bytes.
        EXPECT_EQ(valuearchive::archive(*back), bytes);
    }
}

TEST(ValueArchiveTest, KnownEncoding)
{
    Value value(Dict { { "a", Value(Array { Value(-1), Value(true), Value() }) }, { "b", Value("hi") } });
    Data expected { 'L', 'V', 'A', 1, 0x09, 2, 1, 'a', 0x08, 3, 0x03, 0x01, 0x02, 0x00, 1, 'b', 0x05, 2, 'h', 'i' };
    EXPECT_EQ(valuearchive::archive(value), expected);
    // Integers are zigzag varints: 64 => 128 => 80 01.
    EXPECT_EQ(valuearchive::archive(Value(64)), (Data { 'L', 'V', 'A', 1, 0x03, 0x80, 0x01 }));
    // Reals and dates keep their IEEE bits, little-endian: 1.0 = 3ff0000000000000.
    EXPECT_EQ(valuearchive::archive(Value(Date { 1.0 })), (Data { 'L', 'V', 'A', 1, 0x07, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f }));
}

TEST(ValueArchiveTest, RejectsMalformedAndHostileInput)
{
    using valuearchive::ErrorCode;
    auto archive = [](std::initializer_list<uint8_t> body) {
        Data bytes { 'L', 'V', 'A', 1 };
        bytes.insert(bytes.end(), body);
        return bytes;
    };
    Data tooDeep { 'L', 'V', 'A', 1 };
    for (size_t i = 0; i <= valuearchive::kMaxDepth; ++i) {
        tooDeep.push_back(0x08);
        tooDeep.push_back(1);
    }
    tooDeep.push_back(0x00);
    Data hugeDeep { 'L', 'V', 'A', 1 };
    for (int i = 0; i < 1000000; ++i) {
        hugeDeep.push_back(0x08);
        hugeDeep.push_back(1);
    }

    struct Case {
        const char* name;
        Data bytes;
        ErrorCode code;
    } const kCases[] = {
        { "empty", {}, ErrorCode::Malformed },
        { "wrong magic", { 'L', 'V', 'B', 1, 0 }, ErrorCode::Malformed },
        { "header only", archive({}), ErrorCode::Malformed },
        { "unknown version", { 'L', 'V', 'A', 2, 0 }, ErrorCode::UnknownVersion },
        { "unknown tag", archive({ 0x0a }), ErrorCode::Malformed },
        { "trailing byte", archive({ 0x00, 0x00 }), ErrorCode::Malformed },
        { "integer without payload", archive({ 0x03 }), ErrorCode::Malformed },
        { "unterminated varint", archive({ 0x03, 0x80 }), ErrorCode::Malformed },
        { "redundant varint byte", archive({ 0x03, 0x81, 0x00 }), ErrorCode::Malformed },
        { "varint beyond 64 bits", archive({ 0x03, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02 }),
            ErrorCode::Malformed },
        { "eleven-byte varint", archive({ 0x03, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00 }),
            ErrorCode::Malformed },
        { "short real", archive({ 0x04, 0, 0, 0, 0, 0, 0, 0 }), ErrorCode::Malformed },
        { "short date", archive({ 0x07, 0 }), ErrorCode::Malformed },
        { "string longer than input", archive({ 0x05, 3, 'a', 'b' }), ErrorCode::Malformed },
        { "data length near 2^64", archive({ 0x06, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01 }),
            ErrorCode::Malformed },
        { "array count beyond input", archive({ 0x08, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00 }), ErrorCode::Malformed },
        { "array missing element", archive({ 0x08, 2, 0x00 }), ErrorCode::Malformed },
        { "dictionary keys out of order", archive({ 0x09, 2, 1, 'b', 0x00, 1, 'a', 0x00 }), ErrorCode::Malformed },
        { "dictionary duplicate key", archive({ 0x09, 2, 1, 'a', 0x00, 1, 'a', 0x00 }), ErrorCode::Malformed },
        { "dictionary key truncated", archive({ 0x09, 1, 5, 'a' }), ErrorCode::Malformed },
        { "dictionary value missing", archive({ 0x09, 1, 1, 'a' }), ErrorCode::Malformed },
        { "nested beyond the limit", tooDeep, ErrorCode::TooDeep },
        { "a million nested arrays", hugeDeep, ErrorCode::TooDeep },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(valuearchive::unarchive(c.bytes, &error).has_value());
        EXPECT_EQ(error.domain, valuearchive::kErrorDomain);
        EXPECT_EQ(error.code, static_cast<int64_t>(c.code)) << error.summary();
    }
}

// Every truncation and every single-byte change of a valid archive either
// fails cleanly or yields some value; none may crash or read out of bounds.
TEST(ValueArchiveTest, MutatedArchivesNeverCrash)
{
    Value value(Dict { { "list", Value(Array { Value(1), Value("two"), Value(Data { 3 }), Value(4.5) }) },
        { "when", Value(Date { 5 }) }, { "flag", Value(false) } });
    Data bytes = valuearchive::archive(value);
    for (size_t length = 0; length < bytes.size(); ++length) {
        Data truncated(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_FALSE(valuearchive::unarchive(truncated).has_value()) << length;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            Data mutated = bytes;
            mutated[i] ^= static_cast<uint8_t>(1 << bit);
            std::optional<Value> result = valuearchive::unarchive(mutated);
            if (result)
                EXPECT_EQ(valuearchive::archive(*result), mutated);
        }
    }
}

}
}
