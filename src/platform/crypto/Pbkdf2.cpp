#include "platform/crypto/Pbkdf2.h"

#include "platform/core/Assert.h"

#include <algorithm>
#include <array>
#include <limits>

// OpenSSL 3.0's EVP interface allocates a new digest context on every
// initialisation and every copy of one, which HMAC needs twice per round:
// its own PBKDF2 makes four heap allocations per round, which cost more than
// the hashing itself (and many times more under a checking allocator). The
// digests' own state structures copy by assignment, so the key's inner and
// outer states are hashed once and every round starts from copies of them,
// with no allocation at all. These structures are marked deprecated in
// OpenSSL 3 but stay part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>

namespace lorvane {

namespace {

struct Md5 {
    using Context = MD5_CTX;
    static constexpr size_t kBlockLength = MD5_CBLOCK;
    static constexpr size_t kLength = MD5_DIGEST_LENGTH;
    static int init(Context* context) { return MD5_Init(context); }
    static int update(Context* context, const void* bytes, size_t length) { return MD5_Update(context, bytes, length); }
    static int final(uint8_t* out, Context* context) { return MD5_Final(out, context); }
};

struct Sha1 {
    using Context = SHA_CTX;
    static constexpr size_t kBlockLength = SHA_CBLOCK;
    static constexpr size_t kLength = SHA_DIGEST_LENGTH;
    static int init(Context* context) { return SHA1_Init(context); }
    static int update(Context* context, const void* bytes, size_t length) { return SHA1_Update(context, bytes, length); }
    static int final(uint8_t* out, Context* context) { return SHA1_Final(out, context); }
};

struct Sha224 {
    using Context = SHA256_CTX;
    static constexpr size_t kBlockLength = SHA256_CBLOCK;
    static constexpr size_t kLength = SHA224_DIGEST_LENGTH;
    static int init(Context* context) { return SHA224_Init(context); }
    static int update(Context* context, const void* bytes, size_t length) { return SHA224_Update(context, bytes, length); }
    static int final(uint8_t* out, Context* context) { return SHA224_Final(out, context); }
};

struct Sha256 {
    using Context = SHA256_CTX;
    static constexpr size_t kBlockLength = SHA256_CBLOCK;
    static constexpr size_t kLength = SHA256_DIGEST_LENGTH;
    static int init(Context* context) { return SHA256_Init(context); }
    static int update(Context* context, const void* bytes, size_t length) { return SHA256_Update(context, bytes, length); }
    static int final(uint8_t* out, Context* context) { return SHA256_Final(out, context); }
};

struct Sha384 {
    using Context = SHA512_CTX;
    static constexpr size_t kBlockLength = SHA512_CBLOCK;
    static constexpr size_t kLength = SHA384_DIGEST_LENGTH;
    static int init(Context* context) { return SHA384_Init(context); }
    static int update(Context* context, const void* bytes, size_t length) { return SHA384_Update(context, bytes, length); }
    static int final(uint8_t* out, Context* context) { return SHA384_Final(out, context); }
};

struct Sha512 {
    using Context = SHA512_CTX;
    static constexpr size_t kBlockLength = SHA512_CBLOCK;
    static constexpr size_t kLength = SHA512_DIGEST_LENGTH;
    static int init(Context* context) { return SHA512_Init(context); }
    static int update(Context* context, const void* bytes, size_t length) { return SHA512_Update(context, bytes, length); }
    static int final(uint8_t* out, Context* context) { return SHA512_Final(out, context); }
};

// One HMAC under a key whose pads were hashed once.
template <typename Hash>
class KeyedHash {
public:
    explicit KeyedHash(std::span<const uint8_t> key)
    {
        // A key longer than a block is replaced by its digest (RFC 2104).
        std::array<uint8_t, Hash::kBlockLength> pad {};
        if (key.size() > Hash::kBlockLength) {
            typename Hash::Context context;
            check(Hash::init(&context) && Hash::update(&context, key.data(), key.size()) && Hash::final(pad.data(), &context));
            secureZero(&context, sizeof(context));
        } else {
            std::copy(key.begin(), key.end(), pad.begin());
        }
        for (uint8_t& byte : pad)
            byte ^= 0x36;
        check(Hash::init(&inner_) && Hash::update(&inner_, pad.data(), pad.size()));
        for (uint8_t& byte : pad)
            byte ^= 0x36 ^ 0x5c;
        check(Hash::init(&outer_) && Hash::update(&outer_, pad.data(), pad.size()));
        secureZero(pad);
    }
    ~KeyedHash()
    {
        secureZero(&inner_, sizeof(inner_));
        secureZero(&outer_, sizeof(outer_));
        secureZero(&work_, sizeof(work_));
    }
    KeyedHash(const KeyedHash&) = delete;
    KeyedHash& operator=(const KeyedHash&) = delete;

    // The MAC of `first` followed by `second` into `mac` (Hash::kLength bytes).
    void mac(std::span<const uint8_t> first, std::span<const uint8_t> second, uint8_t* mac)
    {
        work_ = inner_;
        check(Hash::update(&work_, first.data(), first.size()) && Hash::update(&work_, second.data(), second.size())
            && Hash::final(mac, &work_));
        work_ = outer_;
        check(Hash::update(&work_, mac, Hash::kLength) && Hash::final(mac, &work_));
    }

private:
    static void check(bool ok) { LORVANE_ASSERT(ok); }

    typename Hash::Context inner_;
    typename Hash::Context outer_;
    typename Hash::Context work_;
};

template <typename Hash>
void derive(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t rounds, std::span<uint8_t> key)
{
    LORVANE_ASSERT(key.size() / Hash::kLength < std::numeric_limits<uint32_t>::max());
    KeyedHash<Hash> prf(password);
    std::array<uint8_t, Hash::kLength> u;
    std::array<uint8_t, Hash::kLength> block;
    size_t done = 0;
    for (uint32_t index = 1; done < key.size(); ++index) {
        const uint8_t counter[4] = { static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
            static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index) };
        prf.mac(salt, counter, u.data());
        block = u;
        for (uint32_t round = 1; round < rounds; ++round) {
            prf.mac(u, {}, u.data());
            for (size_t i = 0; i < block.size(); ++i)
                block[i] ^= u[i];
        }
        const size_t take = std::min(block.size(), key.size() - done);
        std::copy_n(block.begin(), take, key.begin() + static_cast<std::ptrdiff_t>(done));
        done += take;
    }
    secureZero(u);
    secureZero(block);
}

}

SecureData pbkdf2(DigestAlgorithm prf, std::span<const uint8_t> password, std::span<const uint8_t> salt,
    uint32_t rounds, size_t keyLength)
{
    LORVANE_ASSERT(rounds >= 1);
    LORVANE_ASSERT(keyLength >= 1);
    SecureData key(keyLength);
    switch (prf) {
    case DigestAlgorithm::SHA1:
        derive<Sha1>(password, salt, rounds, key);
        break;
    case DigestAlgorithm::SHA224:
        derive<Sha224>(password, salt, rounds, key);
        break;
    case DigestAlgorithm::SHA256:
        derive<Sha256>(password, salt, rounds, key);
        break;
    case DigestAlgorithm::SHA384:
        derive<Sha384>(password, salt, rounds, key);
        break;
    case DigestAlgorithm::SHA512:
        derive<Sha512>(password, salt, rounds, key);
        break;
    case DigestAlgorithm::MD5:
        derive<Md5>(password, salt, rounds, key);
        break;
    }
    return key;
}

}
