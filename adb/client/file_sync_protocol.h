#pragma once

// The records of the device's file-sync service. Every integer travels
// little-endian; a message id is four ASCII letters read as a little-endian
// u32 ("DATA" travels as the bytes D, A, T, A).

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t sync_message_id(const char (&letters)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(letters[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[3])) << 24;
}

enum SyncMessageId : uint32_t {
    ID_LSTAT_V1 = sync_message_id("STAT"),  // lstat request and its version 1 reply
    ID_STAT_V2 = sync_message_id("STA2"),   // stat that follows links, and its reply
    ID_LSTAT_V2 = sync_message_id("LST2"),
    ID_LIST_V1 = sync_message_id("LIST"),
    ID_LIST_V2 = sync_message_id("LIS2"),
    ID_DENT_V1 = sync_message_id("DENT"),
    ID_DENT_V2 = sync_message_id("DNT2"),
    ID_SEND_V1 = sync_message_id("SEND"),
    ID_SEND_V2 = sync_message_id("SND2"),
    ID_RECV_V1 = sync_message_id("RECV"),
    ID_RECV_V2 = sync_message_id("RCV2"),
    ID_DONE = sync_message_id("DONE"),
    ID_DATA = sync_message_id("DATA"),
    ID_OKAY = sync_message_id("OKAY"),
    ID_FAIL = sync_message_id("FAIL"),
    ID_QUIT = sync_message_id("QUIT"),
};

// Flags of the version 2 send and receive requests.
enum SyncTransferFlags : uint32_t {
    kSyncFlagNone = 0,
    kSyncFlagBrotli = 1,
    kSyncFlagLZ4 = 2,
    kSyncFlagZstd = 4,
    kSyncFlagDryRun = 0x80000000u,  // send only: the device reads the data and writes nothing
};

constexpr size_t kSyncMaxPathLength = 1024;
constexpr size_t kSyncMaxDataSize = 64 * 1024;
constexpr size_t kSyncMaxNameLength = 255;
constexpr size_t kSyncMaxFailLength = 64 * 1024;
// Files up to this size go out as one request, one data record and the end.
constexpr size_t kSyncSmallFileLimit = kSyncMaxDataSize - 1;
// Statuses read lazily: reading blocks once this many files are unacknowledged.
constexpr size_t kSyncMaxPendingAcks = 128;

#pragma pack(push, 1)

// Followed by the path (at most kSyncMaxPathLength bytes, no terminator).
struct SyncRequestHeader {
    uint32_t id;
    uint32_t path_length;
};

struct SyncStatReplyV1 {
    uint32_t id;  // "STAT"
    uint32_t mode;
    uint32_t size;
    uint32_t mtime;
};

struct SyncStatReplyV2 {
    uint32_t id;     // "LST2" or "STA2"
    uint32_t error;  // the device's errno numbering; 0 for success
    uint64_t dev;
    uint64_t ino;
    uint32_t mode;
    uint32_t nlink;
    uint32_t uid;
    uint32_t gid;
    uint64_t size;
    int64_t atime;
    int64_t mtime;
    int64_t ctime;
};

// Followed by the name (at most kSyncMaxNameLength bytes). "DONE" ends a
// listing as a whole record.
struct SyncDirEntryV1 {
    uint32_t id;  // "DENT"
    uint32_t mode;
    uint32_t size;
    uint32_t mtime;
    uint32_t name_length;
};

struct SyncDirEntryV2 {
    uint32_t id;  // "DNT2"
    uint32_t error;
    uint64_t dev;
    uint64_t ino;
    uint32_t mode;
    uint32_t nlink;
    uint32_t uid;
    uint32_t gid;
    uint64_t size;
    int64_t atime;
    int64_t mtime;
    int64_t ctime;
    uint32_t name_length;
};

// "DATA" with the payload size, or "DONE"; the host's "DONE" that ends a
// file carries the file's modification time in place of the size.
struct SyncDataHeader {
    uint32_t id;
    uint32_t size;
};

// "OKAY" with length 0, or "FAIL" followed by a reason of that length.
struct SyncStatusHeader {
    uint32_t id;
    uint32_t message_length;
};

struct SyncSendV2Args {
    uint32_t id;  // "SND2"
    uint32_t mode;
    uint32_t flags;
};

struct SyncRecvV2Args {
    uint32_t id;  // "RCV2"
    uint32_t flags;
};

union syncmsg {
    SyncRequestHeader request;
    SyncStatReplyV1 stat_v1;
    SyncStatReplyV2 stat_v2;
    SyncDirEntryV1 dent_v1;
    SyncDirEntryV2 dent_v2;
    SyncDataHeader data;
    SyncStatusHeader status;
    SyncSendV2Args send_v2_args;
    SyncRecvV2Args recv_v2_args;
};

#pragma pack(pop)

static_assert(sizeof(SyncRequestHeader) == 8);
static_assert(sizeof(SyncStatReplyV1) == 16);
static_assert(sizeof(SyncStatReplyV2) == 72);
static_assert(sizeof(SyncDirEntryV1) == 20);
static_assert(sizeof(SyncDirEntryV2) == 76);
static_assert(sizeof(SyncDataHeader) == 8);
static_assert(sizeof(SyncStatusHeader) == 8);
static_assert(sizeof(SyncSendV2Args) == 12);
static_assert(sizeof(SyncRecvV2Args) == 8);

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the sync records are used in place and travel little-endian");
