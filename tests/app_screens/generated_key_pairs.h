#pragma once

// Real adb key pairs for the key screens' tests, made once per test program
// by the app's own generation (a save checks that the two texts belong
// together, so made-up texts no longer do).

#include <string>

#include "AdbKeyPairStore.h"
#include "Foundation/FileSystem.h"
#include "support/temp_dir.h"

struct GeneratedKeyPair {
    std::string key;  // PEM text, as adbkey holds it
    std::string pub;  // as adbkey.pub holds it
};

inline GeneratedKeyPair generateKeyPair() {
    TempDir home;
    AdbKeyPairStore store(home.path());
    std::string message;
    if (!store.generateNewADBKey(&message)) return {};
    return {store.loadADBKey().text, store.loadADBPubKey().text};
}

// Two different pairs.
inline const GeneratedKeyPair& keyPairA() {
    static const GeneratedKeyPair pair = generateKeyPair();
    return pair;
}

inline const GeneratedKeyPair& keyPairB() {
    static const GeneratedKeyPair pair = generateKeyPair();
    return pair;
}
