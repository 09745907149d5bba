#include "platform/core/PropertyList.h"
#include "platform/core/Unicode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

namespace lorvane::plist {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr size_t kTrailerSize = 32;
// 2001-01-01T00:00:00Z in seconds since 1970: binary dates count from there.
constexpr double kBinaryDateEpoch = 978307200.0;

bool isBinary(const Data& bytes)
{
    return bytes.size() >= kMagic.size() && std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) == 0;
}

Error makeError(ErrorCode code, std::string reason)
{
    return Error::make(std::string(kErrorDomain), static_cast<int64_t>(code), "The property list could not be read.",
        std::move(reason));
}

// An unsigned big-endian number of `width` bytes (1 to 8).
uint64_t bigEndian(const uint8_t* bytes, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = value << 8 | bytes[i];
    return value;
}

bool isPowerOfTwoUpTo8(uint8_t width) { return width == 1 || width == 2 || width == 4 || width == 8; }

// Reads the object table of a binary property list in two passes. The first
// measures what the root expands to, visiting each object once: every
// reference, offset and length is checked against the object area (the bytes
// between the header and the offset table), a container that contains itself
// fails, containers nest at most kMaxDepth deep on every path, and the values
// may take at most kMaxXmlBytes of memory once read, however often the
// objects refer to one another. Only then does the second pass make the
// values, checking each object's kind and content.
class BinaryReader {
public:
    BinaryReader(const Data& bytes, Error* error) : bytes_(bytes), error_(error) { }

    std::optional<Value> read()
    {
        if (bytes_.size() > kMaxXmlBytes)
            return fail("The property list is larger than the allowed size.", ErrorCode::TooLarge);
        if (!isBinary(bytes_) || bytes_.size() < kMagic.size() + 1 + kTrailerSize)
            return fail("The data is not a binary property list.");
        const uint8_t* trailer = bytes_.data() + bytes_.size() - kTrailerSize;
        offsetSize_ = trailer[6];
        referenceSize_ = trailer[7];
        const uint64_t objectCount = bigEndian(trailer + 8, 8);
        const uint64_t topObject = bigEndian(trailer + 16, 8);
        const uint64_t tableOffset = bigEndian(trailer + 24, 8);
        if (!isPowerOfTwoUpTo8(offsetSize_) || !isPowerOfTwoUpTo8(referenceSize_))
            return fail("The trailer gives an invalid offset or reference size.");
        const size_t tableEnd = bytes_.size() - kTrailerSize;
        if (tableOffset < kMagic.size() + 1 || tableOffset > tableEnd)
            return fail("The offset table lies outside the data.");
        if (objectCount == 0 || objectCount > (tableEnd - tableOffset) / offsetSize_)
            return fail("The offset table does not hold the objects the trailer counts.");
        if (topObject >= objectCount)
            return fail("The top object is not in the offset table.");
        objectAreaEnd_ = static_cast<size_t>(tableOffset);
        objectCount_ = static_cast<size_t>(objectCount);
        const auto top = static_cast<size_t>(topObject);
        Measure measure;
        if (!measureObject(top, 0, measure))
            return std::nullopt;
        return readObject(top);
    }

private:
    // What an object expands to: the memory of its values, and the number of
    // containers on its longest path down (0 for a scalar).
    struct Measure {
        uint64_t bytes = 0;
        uint8_t height = 0;
        bool done = false;
    };

    // The marker of an object, and where its content starts; for data,
    // strings and containers its element count, whose content lies in the
    // object area.
    struct Object {
        uint8_t marker = 0;
        uint64_t count = 0;
        size_t body = 0;
        uint8_t kind() const { return marker >> 4; }
    };

    std::nullopt_t fail(std::string reason, ErrorCode code = ErrorCode::Malformed)
    {
        setError(error_, makeError(code, std::move(reason)));
        return std::nullopt;
    }

    // The `length` bytes at `at`, when they lie in the object area.
    const uint8_t* span(size_t at, uint64_t length)
    {
        if (at > objectAreaEnd_ || length > objectAreaEnd_ - at) {
            fail("An object runs past the object area.");
            return nullptr;
        }
        return bytes_.data() + at;
    }

    // An integer object at `at` (marker 0x1n: 2^n bytes; 1, 2 and 4 bytes
    // unsigned, 8 and 16 bytes two's complement); `size` receives its length.
    std::optional<int64_t> readInteger(size_t at, size_t& size)
    {
        const uint8_t* marker = span(at, 1);
        if (!marker)
            return std::nullopt;
        if ((*marker >> 4) != 0x1 || (*marker & 0xf) > 4)
            return fail("An integer has an invalid marker.");
        const size_t width = size_t { 1 } << (*marker & 0xf);
        const uint8_t* body = span(at + 1, width);
        if (!body)
            return std::nullopt;
        size = 1 + width;
        if (width < 8)
            return static_cast<int64_t>(bigEndian(body, width));
        if (width == 16) {
            // Within the 64-bit range the upper half repeats the sign of the lower.
            const uint64_t high = bigEndian(body, 8);
            const uint64_t low = bigEndian(body + 8, 8);
            const bool negative = low >> 63;
            if (high != (negative ? ~uint64_t { 0 } : 0))
                return fail("An integer lies outside the 64-bit range.");
            return static_cast<int64_t>(low);
        }
        return static_cast<int64_t>(bigEndian(body, 8));
    }

    std::optional<Object> object(size_t index)
    {
        const uint64_t offset = bigEndian(bytes_.data() + objectAreaEnd_ + index * offsetSize_, offsetSize_);
        if (offset < kMagic.size() || offset >= objectAreaEnd_)
            return fail("An object's offset lies outside the object area.");
        Object found;
        found.marker = bytes_[static_cast<size_t>(offset)];
        found.body = static_cast<size_t>(offset) + 1;
        uint64_t unit;
        switch (found.kind()) {
        case 0x4:
        case 0x5:
            unit = 1;
            break;
        case 0x6:
            unit = 2;
            break;
        case 0xA:
        case 0xC:
            unit = referenceSize_;
            break;
        case 0xD:
            unit = 2 * uint64_t { referenceSize_ };
            break;
        default:
            return found;
        }
        found.count = found.marker & 0xf;
        if (found.count == 0xf) {
            // The count follows as an integer object.
            size_t size = 0;
            std::optional<int64_t> count = readInteger(found.body, size);
            if (!count)
                return std::nullopt;
            if (*count < 0)
                return fail("An object has a negative length.");
            found.count = static_cast<uint64_t>(*count);
            found.body += size;
        }
        if (found.count > objectAreaEnd_ / unit || !span(found.body, found.count * unit))
            return fail("An object runs past the object area.");
        return found;
    }

    std::optional<size_t> reference(const Object& container, uint64_t i)
    {
        const uint64_t target = bigEndian(bytes_.data() + container.body + i * referenceSize_, referenceSize_);
        if (target >= objectCount_)
            return fail("A reference points past the offset table.");
        return static_cast<size_t>(target);
    }

    bool tooLarge()
    {
        fail("The property list expands beyond the allowed size.", ErrorCode::TooLarge);
        return false;
    }

    // Measures the object at `index`, reached through `depth` containers,
    // into `result`; each object's own measure is kept, so that the pass
    // visits every object once, and its memory counts towards the limit too.
    bool measureObject(size_t index, size_t depth, Measure& result)
    {
        auto [entry, isNew] = measures_.try_emplace(index);
        if (!isNew) {
            if (!entry->second.done) {
                fail("An array or dictionary contains itself.");
                return false;
            }
            if (depth + entry->second.height > kMaxDepth) {
                fail("Arrays and dictionaries are nested too deeply.", ErrorCode::TooLarge);
                return false;
            }
            result = entry->second;
            return true;
        }
        if (measures_.size() > kMaxXmlBytes / sizeof(Value))
            return tooLarge();
        std::optional<Object> found = object(index);
        if (!found)
            return false;
        Measure measure;
        measure.bytes = sizeof(Value);
        switch (found->kind()) {
        case 0x4:
        case 0x5:
            measure.bytes += found->count;
            break;
        case 0x6:
            // UTF-8 takes at most three bytes where UTF-16 takes two.
            measure.bytes += found->count * 3;
            break;
        case 0xA:
        case 0xD: {
            if (depth >= kMaxDepth) {
                fail("Arrays and dictionaries are nested too deeply.", ErrorCode::TooLarge);
                return false;
            }
            const uint64_t references = found->kind() == 0xD ? found->count * 2 : found->count;
            for (uint64_t i = 0; i < references; ++i) {
                std::optional<size_t> element = reference(*found, i);
                Measure elementMeasure;
                if (!element || !measureObject(*element, depth + 1, elementMeasure))
                    return false;
                measure.bytes += elementMeasure.bytes;
                measure.height = std::max(measure.height, static_cast<uint8_t>(elementMeasure.height + 1));
                if (measure.bytes > kMaxXmlBytes)
                    return tooLarge();
            }
            if (measure.height == 0)
                measure.height = 1;
            break;
        }
        default:
            break;
        }
        if (measure.bytes > kMaxXmlBytes)
            return tooLarge();
        measure.done = true;
        measures_[index] = measure;
        result = measure;
        return true;
    }

    static double readReal(const uint8_t* body, size_t width)
    {
        const uint64_t bits = bigEndian(body, width);
        if (width == 4) {
            float value;
            const auto bits32 = static_cast<uint32_t>(bits);
            std::memcpy(&value, &bits32, sizeof value);
            return static_cast<double>(value);
        }
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Makes the value of an object the measuring pass accepted.
    std::optional<Value> readObject(size_t index)
    {
        std::optional<Object> found = object(index);
        if (!found)
            return std::nullopt;
        const uint8_t marker = found->marker;
        switch (found->kind()) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return Value(marker == 0x09);
            return fail("A null or fill object is not a property-list value.");
        case 0x1: {
            size_t size = 0;
            std::optional<int64_t> integer = readInteger(found->body - 1, size);
            if (!integer)
                return std::nullopt;
            return Value(*integer);
        }
        case 0x2: {
            const size_t width = size_t { 1 } << (marker & 0xf);
            if (width != 4 && width != 8)
                return fail("A real is neither 4 nor 8 bytes long.");
            const uint8_t* body = span(found->body, width);
            if (!body)
                return std::nullopt;
            return Value(readReal(body, width));
        }
        case 0x3: {
            if (marker != 0x33)
                return fail("A date has an invalid marker.");
            const uint8_t* body = span(found->body, 8);
            if (!body)
                return std::nullopt;
            const double seconds = readReal(body, 8) + kBinaryDateEpoch;
            // Only what the XML form can spell: a date outside the years 0000
            // to 9999 could never be written back or hashed.
            if (!std::isfinite(seconds) || seconds < kFirstDateSecond || seconds >= kEndOfDateSeconds)
                return fail("A date lies outside the years 0000 to 9999.");
            return Value(Date { seconds });
        }
        case 0x4: {
            const uint8_t* body = bytes_.data() + found->body;
            return Value(Data(body, body + found->count));
        }
        case 0x5:
        case 0x6: {
            std::optional<std::string> text = readString(*found);
            if (!text)
                return std::nullopt;
            return Value(std::move(*text));
        }
        case 0xA:
            return readArray(*found);
        case 0xD:
            return readDictionary(*found);
        default:
            return fail("An object of an unknown or unsupported kind (UID, set) is not a property-list value.");
        }
    }

    // A string object (0x5n ASCII, 0x6n UTF-16 big-endian) as UTF-8; the
    // ASCII form holds 7-bit characters only, the UTF-16 form no unpaired
    // surrogate, and neither a character the XML form cannot hold: what one
    // reader takes, the other takes too, and a file saved again opens.
    std::optional<std::string> readString(const Object& found)
    {
        std::optional<std::string> text = readCharacters(found);
        if (!text)
            return std::nullopt;
        if (std::optional<std::string> reason = whyXmlCannotHold(*text))
            return fail("A string holds " + *reason + ", which the XML form cannot hold.");
        return text;
    }

    std::optional<std::string> readCharacters(const Object& found)
    {
        const uint8_t* body = bytes_.data() + found.body;
        std::string text;
        if (found.kind() == 0x5) {
            for (size_t i = 0; i < found.count; ++i) {
                if (body[i] >= 0x80)
                    return fail("An ASCII string holds a byte above 0x7F.");
                text += static_cast<char>(body[i]);
            }
            return text;
        }
        if (found.kind() != 0x6)
            return fail("A dictionary key is not a string.");
        for (size_t i = 0; i < found.count; ++i) {
            char32_t unit = static_cast<char32_t>(bigEndian(body + 2 * i, 2));
            if (unit >= 0xdc00 && unit <= 0xdfff)
                return fail("A string holds an unpaired surrogate.");
            if (unit >= 0xd800 && unit <= 0xdbff) {
                const char32_t low = i + 1 < found.count ? static_cast<char32_t>(bigEndian(body + 2 * (i + 1), 2)) : 0;
                if (low < 0xdc00 || low > 0xdfff)
                    return fail("A string holds an unpaired surrogate.");
                unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                ++i;
            }
            unicode::appendUtf8(text, unit);
        }
        return text;
    }

    std::optional<Value> readArray(const Object& found)
    {
        Value::Array array;
        array.reserve(static_cast<size_t>(found.count));
        for (uint64_t i = 0; i < found.count; ++i) {
            std::optional<size_t> element = reference(found, i);
            std::optional<Value> value = element ? readObject(*element) : std::nullopt;
            if (!value)
                return std::nullopt;
            array.push_back(std::move(*value));
        }
        return Value(std::move(array));
    }

    // A dictionary (0xDn: n key references, then n value references): each
    // key a string, none twice.
    std::optional<Value> readDictionary(const Object& found)
    {
        Value::Dictionary dictionary;
        for (uint64_t i = 0; i < found.count; ++i) {
            std::optional<size_t> keyIndex = reference(found, i);
            std::optional<size_t> valueIndex = reference(found, found.count + i);
            std::optional<Object> keyObject = keyIndex ? object(*keyIndex) : std::nullopt;
            if (!keyObject || !valueIndex)
                return std::nullopt;
            std::optional<std::string> key = readString(*keyObject);
            if (!key)
                return std::nullopt;
            std::optional<Value> value = readObject(*valueIndex);
            if (!value)
                return std::nullopt;
            if (!dictionary.emplace(std::move(*key), std::move(*value)).second)
                return fail("A dictionary holds a key twice.");
        }
        return Value(std::move(dictionary));
    }

    const Data& bytes_;
    Error* error_;
    uint8_t offsetSize_ = 0;
    uint8_t referenceSize_ = 0;
    size_t objectAreaEnd_ = 0;
    size_t objectCount_ = 0;
    std::unordered_map<size_t, Measure> measures_;
};

}

std::optional<Value> readBinary(const Data& bytes, Error* error)
{
    BinaryReader reader(bytes, error);
    return reader.read();
}

std::optional<Value> read(const Data& bytes, Error* error)
{
    return isBinary(bytes) ? readBinary(bytes, error) : readXml(bytes, error);
}

}
