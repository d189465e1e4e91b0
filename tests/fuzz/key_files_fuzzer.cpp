// Key files the server reads (the user key and the vendor keys named by
// ADB_VENDOR_KEYS): a private key in PEM form, then its public-key record
// and text, whatever the key's size.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>
#include <openssl/rsa.h>

#include "adb/client/auth.h"
#include "adb/crypto/android_public_key.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16 * 1024) return 0;
    fuzz_quiet_logging();
    static const std::string path = [] {
        char name[] = "/tmp/vistle-fuzz-key-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) abort();
        close(fd);
        return std::string(name);
    }();
    if (!android::base::WriteStringToFile(std::string(reinterpret_cast<const char*>(data), size),
                                          path)) {
        abort();
    }
    std::shared_ptr<RSA> key = read_rsa_private_key(path);
    if (key) {
        uint8_t record[adb::crypto::kAndroidPublicKeyRecordSize];
        adb::crypto::encode_android_public_key(key.get(), record, sizeof(record));
        std::string text;
        adb::crypto::AndroidPublicKeyText(&text, key.get());
        key_fingerprint(key.get());
    }
    std::string text;
    public_key_text_of(&text, path);
    return 0;
}
