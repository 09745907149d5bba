#include "platform/core/Unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace lorvane::unicode {

namespace {

constexpr char32_t kReplacement = 0xfffd;

}

char32_t decodeNext(std::string_view text, size_t& index, bool& valid)
{
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(index++);
    valid = true;
    if (lead < 0x80)
        return lead;
    size_t trailing;
    char32_t c;
    uint8_t low = 0x80; // allowed range of the first trailing byte
    uint8_t high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        trailing = 1;
        c = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        trailing = 2;
        c = lead & 0x0f;
        if (lead == 0xe0)
            low = 0xa0; // no overlong forms
        else if (lead == 0xed)
            high = 0x9f; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        trailing = 3;
        c = lead & 0x07;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f; // nothing beyond U+10FFFF
    } else {
        valid = false;
        return kReplacement;
    }
    for (size_t k = 0; k < trailing; ++k) {
        if (index >= text.size() || byte(index) < low || byte(index) > high) {
            valid = false;
            return kReplacement;
        }
        c = c << 6 | (byte(index++) & 0x3f);
        low = 0x80;
        high = 0xbf;
    }
    return c;
}

namespace {

// Walks UTF-8 text as UTF-16 code units without allocating.
class Utf16Units {
public:
    explicit Utf16Units(std::string_view text) : text_(text) { }

    // The next code unit, or -1 at the end.
    int32_t next()
    {
        if (pendingTrail_) {
            int32_t unit = pendingTrail_;
            pendingTrail_ = 0;
            return unit;
        }
        if (index_ >= text_.size())
            return -1;
        bool valid;
        char32_t c = decodeNext(text_, index_, valid);
        if (c < 0x10000)
            return static_cast<int32_t>(c);
        c -= 0x10000;
        pendingTrail_ = static_cast<int32_t>(0xdc00 + (c & 0x3ff));
        return static_cast<int32_t>(0xd800 + (c >> 10));
    }

private:
    std::string_view text_;
    size_t index_ = 0;
    int32_t pendingTrail_ = 0;
};

int32_t foldAscii(int32_t unit) { return unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit; }

template <typename Fold>
int compareUnits(std::string_view a, std::string_view b, Fold fold)
{
    Utf16Units left(a);
    Utf16Units right(b);
    while (true) {
        int32_t x = left.next();
        int32_t y = right.next();
        if (x < 0 || y < 0) {
            if (x != y)
                return x < 0 ? -1 : 1;
            return 0;
        }
        x = fold(x);
        y = fold(y);
        if (x != y)
            return x < y ? -1 : 1;
    }
}

// Texts longer than this are not compared by the platform's APIs in practice;
// the bound keeps the int32_t lengths ICU works with in range.
constexpr size_t kMaxIcuLength = 0x3fffffff;

icu::UnicodeString toIcu(std::string_view text)
{
    if (text.size() > kMaxIcuLength)
        text = text.substr(0, kMaxIcuLength);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Canonical caseless form (NFD, case fold, NFD again) without nonspacing marks.
icu::UnicodeString stripCaseAndDiacritics(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed = toIcu(text);
    if (U_SUCCESS(status))
        decomposed = nfd->normalize(decomposed, status);
    decomposed.foldCase(U_FOLD_CASE_DEFAULT);
    if (U_SUCCESS(status))
        decomposed = nfd->normalize(decomposed, status);
    // The normalization data is built into ICU, so a failure above is not
    // expected; the text then goes on folded but not decomposed.
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            stripped.append(c);
        i += U16_LENGTH(c);
    }
    return stripped;
}

}

bool isValidUtf8(std::string_view text)
{
    bool valid = true;
    for (size_t index = 0; index < text.size() && valid;)
        decodeNext(text, index, valid);
    return valid;
}

std::string replacingInvalidUtf8(std::string_view text)
{
    if (isValidUtf8(text))
        return std::string(text);
    std::string result;
    result.reserve(text.size() + 8);
    for (size_t index = 0; index < text.size();) {
        size_t start = index;
        bool valid = true;
        decodeNext(text, index, valid);
        if (valid)
            result.append(text.substr(start, index - start));
        else
            result.append("\xef\xbf\xbd"); // U+FFFD
    }
    return result;
}

std::u16string toUtf16(std::string_view text)
{
    std::u16string units;
    units.reserve(text.size());
    Utf16Units walker(text);
    for (int32_t unit = walker.next(); unit >= 0; unit = walker.next())
        units.push_back(static_cast<char16_t>(unit));
    return units;
}

std::u32string toCodePoints(std::string_view text)
{
    std::u32string codePoints;
    codePoints.reserve(text.size());
    bool valid = true;
    for (size_t index = 0; index < text.size();)
        codePoints.push_back(decodeNext(text, index, valid));
    return codePoints;
}

void appendUtf8(std::string& out, char32_t c)
{
    if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
        c = 0xfffd;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

size_t utf16Length(std::string_view text)
{
    size_t length = 0;
    Utf16Units walker(text);
    while (walker.next() >= 0)
        ++length;
    return length;
}

int compareUtf16(std::string_view a, std::string_view b)
{
    int order = compareUnits(a, b, [](int32_t unit) { return unit; });
    if (order != 0)
        return order;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compareCaseInsensitiveAscii(std::string_view a, std::string_view b)
{
    int order = compareUnits(a, b, foldAscii);
    if (order != 0)
        return order;
    // Equal up to ASCII case. Invalid sequences that became the same U+FFFD
    // still differ in their bytes once case is set aside.
    std::string foldedA(a);
    std::string foldedB(b);
    for (auto& c : foldedA)
        c = static_cast<char>(foldAscii(static_cast<unsigned char>(c)));
    for (auto& c : foldedB)
        c = static_cast<char>(foldAscii(static_cast<unsigned char>(c)));
    return foldedA.compare(foldedB) < 0 ? -1 : (foldedA == foldedB ? 0 : 1);
}

std::string foldCase(std::string_view text)
{
    icu::UnicodeString folded = toIcu(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    folded.toUTF8String(out);
    return out;
}

std::string foldCaseAndDiacritics(std::string_view text)
{
    std::string out;
    stripCaseAndDiacritics(text).toUTF8String(out);
    return out;
}

bool equalsIgnoringCaseAndDiacritics(std::string_view a, std::string_view b)
{
    return stripCaseAndDiacritics(a) == stripCaseAndDiacritics(b);
}

}
