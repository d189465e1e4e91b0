#include "adb/client/auth.h"

// Key loading arrives with the key store; until then no key is loaded.
std::deque<std::shared_ptr<RSA>> adb_auth_get_private_keys() {
    return {};
}

void adb_auth_init() {}
