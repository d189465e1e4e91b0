// The simulated device's incremental installer: what the package manager
// does for "install-incremental". The request names each file as
// "NAME:SIZE:INDEX:BASE64-SIGNATURE:1"; the host's block server then owns
// the stream. The installer reads its "OKAY", asks for blocks ("INCR" and
// big-endian type, file id and block index: 1 missing block, 2 prefetch,
// 0 serving complete, 3 destroy), reads the chunks of blocks it sends (a
// big-endian length, then records of a 10-byte header and the bytes, LZ4
// block format when so marked, a record with file id -1 ending the data),
// and checks each block against the package it expects: every data byte
// against the file, every hash block against the signature file, and that
// the hash blocks a data block needs came first. Then it writes its verdict
// ("Success" or "Failure [...]") into the stream and says destroy.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace devsim {

struct ShellIo;

// What the device expects for one file name.
struct IncrementalPackage {
    std::string data;            // the file's bytes
    std::string signature_file;  // the ".idsig" bytes; empty when the file has none
};

struct IncrementalInstallOptions {
    std::map<std::string, IncrementalPackage> packages;  // by file name
    // Missing-block requests (file index, block) sent right after the
    // handshake, before the prefetch requests. Empty: the middle block of
    // the first file.
    std::vector<std::pair<int, int>> missing_blocks;
    // true: no missing-block request at all, only the prefetch requests.
    bool prefetch_only = false;
    // Called once the handshake arrived, before any request is sent (the
    // block server is then serving).
    std::function<void()> on_serving;
    // Text written into the stream before the verdict (the package
    // manager's chatter, forwarded to the host).
    std::string chatter;
    // Written instead of the verdict the checks give, when not empty.
    std::string verdict;
    // false: after the verdict the device neither reports serving complete
    // nor says destroy; it waits for the host to end the stream.
    bool send_destroy = true;
};

struct IncrementalFileReport {
    std::string name;
    uint64_t size = 0;
    int data_blocks = 0;        // blocks of the file
    int received_blocks = 0;    // distinct data blocks received
    int compressed_blocks = 0;  // data records in LZ4 form
    int tree_blocks = 0;        // hash blocks the signature file holds
    int received_tree_blocks = 0;
};

struct IncrementalInstallReport {
    std::vector<std::string> words;  // the request after "package"
    std::vector<IncrementalFileReport> files;
    int chunks = 0;
    // The records of the first chunk in order: "data F:B" or "tree F:B".
    std::vector<std::string> first_chunk;
    int end_of_data_records = 0;
    std::string error;  // the first check that failed; empty when all held
    std::string reply;  // the verdict written
    bool destroy_sent = false;
};

IncrementalInstallReport RunIncrementalInstall(const std::vector<std::string>& words,
                                               ShellIo& io,
                                               const IncrementalInstallOptions& options);

}  // namespace devsim
