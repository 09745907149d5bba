#pragma once

#include "platform/core/Data.h"

namespace lorvane {

// The secret under which a settings file was opened, so that the preferences
// window can save it again the same way: the password (or password hash, when
// passwordIsHash), and the public-key hash of the identity that decrypted it.
// An empty password or hash is none.
struct QVTConfigFileCredentials {
    bool passwordIsHash = false;
    SecureString password;
    Data publicKeyHash;
};

}
