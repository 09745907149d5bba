#pragma once

#include "platform/core/Data.h"
#include "platform/crypto/Digest.h"

#include <cstdint>
#include <memory>
#include <span>

namespace lorvane {

// HMAC (RFC 2104) over any DigestAlgorithm; the program uses SHA-256 and SHA-1.
// Incremental: construct with the key, update() any number of times, finish()
// once. The key is copied into the context and wiped when the context is
// destroyed. An instance is used by one thread at a time.
//
// A copy is an independent context in the same state: copying a keyed
// context to which nothing was added yet is much cheaper than keying a new
// one, for many MACs under one key.
class Hmac {
public:
    Hmac(DigestAlgorithm algorithm, std::span<const uint8_t> key);
    ~Hmac();
    Hmac(const Hmac& other);
    Hmac& operator=(const Hmac&) = delete;

    void update(std::span<const uint8_t> bytes);

    // The MAC of everything added so far (digestLength(algorithm) bytes).
    // Further calls to update() or finish() are programming errors until
    // restart().
    Data finish();
    // The same into `mac`, which must be digestLength(algorithm) bytes long.
    void finish(std::span<uint8_t> mac);

    // Drops what was added (finished or not) and starts a new MAC under the
    // same key, reusing this context: cheaper than a copy, for many MACs in
    // a row under one key.
    void restart();

    // One-shot HMAC of `bytes` under `key`.
    static Data compute(DigestAlgorithm algorithm, std::span<const uint8_t> key, std::span<const uint8_t> bytes);

private:
    struct Context;
    std::unique_ptr<Context> context_;
    size_t length_;
    bool finished_ = false;
};

}
