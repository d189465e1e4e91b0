// The signature files of an incremental install, as the install client reads
// them: the quick check and the signature bytes sent to the device.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <android-base/macros.h>
#include <android-base/strings.h>
#include <openssl/base64.h>

#include "client/incremental.h"
#include "client/incremental_utils.h"

namespace incremental {

// Returns the descriptor and the signature bytes. A missing or unopenable file gives an empty
// descriptor, while a header that is malformed, too long or carries the wrong tree size gives an
// open descriptor with no bytes, so callers can tell "no signature file" from "unusable signature
// file".
std::pair<unique_fd, std::vector<char>> load_signature(int64_t file_size, const std::string& path,
                                                       bool silent) {
    const std::string signature_path = path + ".idsig";
    struct stat st;
    if (stat(signature_path.c_str(), &st) != 0) {
        if (!silent) fprintf(stderr, "Failed to stat signature file %s.\n", signature_path.c_str());
        return {};
    }
    unique_fd fd(TEMP_FAILURE_RETRY(open(signature_path.c_str(), O_RDONLY | O_CLOEXEC)));
    if (!fd.ok()) {
        if (!silent) {
            fprintf(stderr, "Failed to open signature file: %s.\n", signature_path.c_str());
        }
        return {};
    }

    // On success the bytes always begin with the 4-byte version, so an empty vector only comes
    // from a negative length or an exceeded budget.
    auto [signature, tree_size] = read_signature_header(fd);
    if (signature.empty()) {
        if (!silent) fprintf(stderr, "Invalid signature format. Abort.\n");
        return {std::move(fd), std::vector<char>()};
    }
    if (signature.size() > kMaxSignatureSize) {
        if (!silent) {
            fprintf(stderr, "Signature is too long: %lld. Max allowed is %d. Abort.\n",
                    static_cast<long long>(signature.size()), static_cast<int>(kMaxSignatureSize));
        }
        return {std::move(fd), std::vector<char>()};
    }
    // The stored size must equal the size computed from the file alone: a file of 129 full blocks
    // needs 2 hash blocks and then 1 root block, so 3 blocks or 12288 bytes.
    const int64_t expected = tree_byte_size(file_size);
    if (tree_size != expected) {
        if (!silent) {
            fprintf(stderr,
                    "Verity tree size mismatch in signature file: %s [was %lld, expected %lld].\n",
                    signature_path.c_str(), static_cast<long long>(tree_size),
                    static_cast<long long>(expected));
        }
        return {std::move(fd), std::vector<char>()};
    }
    return {std::move(fd), std::move(signature)};
}

// Gives the signature as base64 text, or an empty string beside the descriptor when loading or
// length estimation fails.
std::pair<unique_fd, std::string> load_encoded_signature(int64_t file_size,
                                                         const std::string& path, bool silent) {
    auto [fd, signature] = load_signature(file_size, path, silent);
    if (!fd.ok() || signature.empty()) return {std::move(fd), std::string()};

    size_t encoded_length = 0;
    if (!EVP_EncodedLength(&encoded_length, signature.size())) {
        if (!silent) fprintf(stderr, "Fail to estimate base64 encoded length. Abort.\n");
        return {std::move(fd), std::string()};
    }
    // The length counts the NUL that the encoder writes behind the text.
    std::string encoded(encoded_length, '\0');
    EVP_EncodeBlock(reinterpret_cast<uint8_t*>(encoded.data()),
                    reinterpret_cast<const uint8_t*>(signature.data()), signature.size());
    // The estimate counts the encoder's trailing NUL: 3 signature bytes give a length of 5, and
    // the text keeps the first 4.
    encoded.resize(encoded_length - 1);
    return {std::move(fd), std::move(encoded)};
}

// True for an empty list. Any file that cannot be stat'ed gives false, and only names ending in
// ".apk" (in any case) must also have a signature file.
bool signatures_present(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        struct stat st;
        if (stat(file.c_str(), &st) != 0) return false;
        if (android::base::EndsWithIgnoreCase(file, ".apk")) {
            // Only the descriptor is checked, so a signature file that opens but fails validation
            // still counts as present.
            if (!load_signature(st.st_size, file, true).first.ok()) return false;
        }
    }
    return true;
}

}  // namespace incremental
