#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// A byte buffer: the stand-in for the platform's immutable and mutable data objects.
using Data = std::vector<uint8_t>;

// Overwrites memory in a way the compiler may not elide. Use it on every buffer
// that held a key, a password or derived key material before it is released.
void secureZero(void* pointer, size_t length);

template <typename Container>
void secureZero(Container& bytes)
{
    if (!bytes.empty())
        secureZero(bytes.data(), bytes.size() * sizeof(typename Container::value_type));
}

// Allocator that wipes memory before giving it back, so that secrets do not
// linger in freed heap blocks (also when a vector grows and moves its bytes).
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept { }
    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, size_t count) noexcept
    {
        secureZero(pointer, count * sizeof(T));
        std::allocator<T>().deallocate(pointer, count);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// Bytes of a secret: keys, passwords, derived key material. Wiped when freed.
using SecureData = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// Text holding a secret (a password typed by the user). Wiped when freed:
// heap buffers by the allocator, and the string's inline buffer (short texts
// never reach the allocator) by the destructor.
class SecureString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
public:
    using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
    using Base::Base;
    SecureString() = default;
    SecureString(const SecureString&) = default;
    SecureString(SecureString&&) = default;
    SecureString& operator=(const SecureString&) = default;
    SecureString& operator=(SecureString&&) = default;
    SecureString(std::string_view text) : Base(text.data(), text.size()) { }
    ~SecureString() { secureZero(data(), capacity()); }
    std::string_view view() const { return std::string_view(data(), size()); }
};

inline Data toData(std::string_view text) { return Data(text.begin(), text.end()); }
inline std::string toString(const Data& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline SecureData toSecureData(std::string_view text) { return SecureData(text.begin(), text.end()); }

// Lower-case hexadecimal text of the bytes, e.g. {0x1a, 0x03} => "1a03".
std::string hexString(const uint8_t* bytes, size_t length);
inline std::string hexString(const Data& bytes) { return hexString(bytes.data(), bytes.size()); }
inline std::string hexString(const SecureData& bytes) { return hexString(bytes.data(), bytes.size()); }

// Parses hexadecimal text of either case; fails (returns false) on an odd length or a non-hex character.
[[nodiscard]] bool parseHex(std::string_view text, Data& out);

}
