#pragma once

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <cstddef>
#include <optional>
#include <string>

// A dictionary kept as an XML property-list file: the storage of the
// user-defaults store and of the key store.
//
// load() never fails towards its caller: a missing file is an empty
// dictionary; a file that cannot be read, is no property list or whose root is
// no dictionary is reported as `damage`, and the contents are then empty. With
// OnDamage::SetAside the damaged file is first moved to "<path>.damaged"
// (replacing an older copy there), so that nothing is lost to the next save.
//
// save() creates the file's folder (and missing parents) with mode 0700 and
// writes the file atomically with mode 0600 (AtomicFileWriter).
//
// One thread at a time per path: callers serialise access to their file.
// Both calls block on disk I/O.
namespace lorvane::plistfile {

struct LoadResult {
    Value::Dictionary contents;
    std::optional<Error> damage;
};

enum class OnDamage { SetAside, Leave };

inline constexpr size_t kMaxFileBytes = 64 * 1024 * 1024;

LoadResult load(const std::string& path, OnDamage onDamage = OnDamage::SetAside, size_t maxBytes = kMaxFileBytes);

[[nodiscard]] bool save(const std::string& path, const Value::Dictionary& contents, Error* error);

// Moves the damaged file at `path` to "<path>.damaged" and returns the report
// of the damage, whose underlying error is `cause`.
Error setAside(const std::string& path, Error cause);

// Overwrites every string and data byte inside `value`, for trees that held
// secrets, before they are released.
void wipe(Value& value);

}
