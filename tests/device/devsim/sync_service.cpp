// "sync:": the device's file-sync service over the in-memory file system,
// coded from the record descriptions (all integers little-endian, ids four
// ASCII letters). Version 1 and 2 stat, listing, send and receive, the three
// compressions, per-file OKAY/FAIL statuses and the injected faults of
// SyncOptions. A refused request is answered with FAIL and the stream closed,
// as a device does.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "devsim/device_connection.h"
#include "devsim/device_files.h"
#include "devsim/services.h"
#include "devsim/sync_codec.h"
#include "devsim/sync_options.h"
#include "devsim/sync_stream_codec.h"

namespace devsim {
namespace {

// Upper bound on the length field of every request header, checked before the path is read.
constexpr size_t kMaxPath = 1024;
// Largest DATA record accepted from the host and the size of each record sent back; one more byte
// triggers the oversize refusal.
constexpr size_t kMaxData = 65536;
// Top bit of the SND2 flags: the file is fully received and decoded and answered OKAY, but nothing
// is stored.
constexpr uint32_t kDryRun = 0x80000000u;
// The records of a file being sent go out in stream writes of about this much.
constexpr size_t kWriteSize = 1 << 20;

// Packs four letters little-endian, so the id's bytes on the wire read in order. Id("DATA") puts
// 'D' in the low byte and the second 'A' in the high byte.
constexpr uint32_t Id(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Turns an id back into text for logs. If any byte is not printable ASCII, the whole value is
// shown in hex instead: 0x12345678 has the byte 0x12, so it prints as "0x12345678".
std::string IdText(uint32_t id) {
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(id >> (8 * i));
    for (char c : text) {
        if (c < 0x20 || c > 0x7e) {
            char hex[16];
            snprintf(hex, sizeof(hex), "0x%08x", id);
            return hex;
        }
    }
    return text;
}

// Reads a little-endian value starting at offset, from the highest byte down; the bytes 01 00 00
// 00 give 1. The caller must ensure four bytes exist there.
uint32_t GetU32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[offset + i]);
    return value;
}

// Little-endian counterpart of GetU32; PutU64 below writes eight bytes the same way.
void PutU32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

void PutU64(std::string* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Formats a mode with a leading 0 for logs: 33188 prints as "0100644".
std::string Octal(uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "0%o", value);
    return text;
}

std::string Hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

// Reads exact byte counts from the stream's pieces, each piece's bytes copied
// once (a large piece holds many records).
class RecordReader {
  public:
    explicit RecordReader(DeviceStream& stream) : stream_(stream) {}

    // Fills out with exactly size bytes, refilling from the stream whenever the current piece is
    // used up. Returns false if the stream ends first, leaving a partial out. A size of 0 reads
    // nothing.
    bool ReadExactly(size_t size, std::string* out) {
        out->clear();
        while (out->size() < size) {
            // An exhausted piece is replaced only when more bytes are needed, so the bytes left
            // after one record stay in place for the next call.
            if (offset_ == piece_.size()) {
                piece_.clear();
                offset_ = 0;
                if (!stream_.Read(&piece_)) return false;
                continue;
            }
            size_t take = std::min(size - out->size(), piece_.size() - offset_);
            out->append(piece_, offset_, take);
            offset_ += take;
        }
        return true;
    }

    // Hands the next size bytes to sink where they lie, in one or more parts.
    bool Consume(size_t size, const std::function<void(std::string_view)>& sink) {
        // Same refill logic as ReadExactly, but each slice points into piece_ and is valid only
        // during the sink call, because the next refill overwrites piece_.
        while (size > 0) {
            if (offset_ == piece_.size()) {
                piece_.clear();
                offset_ = 0;
                if (!stream_.Read(&piece_)) return false;
                continue;
            }
            size_t take = std::min(size, piece_.size() - offset_);
            sink(std::string_view(piece_).substr(offset_, take));
            offset_ += take;
            size -= take;
        }
        return true;
    }

  private:
    DeviceStream& stream_;
    std::string piece_;
    size_t offset_ = 0;
};

// Cuts the bytes of a file being sent into DATA records of at most 64 KiB,
// written to the stream in pieces of at most kWriteSize, and ends them with
// DONE.
class RecordWriter {
  public:
    explicit RecordWriter(DeviceStream& stream) : stream_(stream) {}

    // Opens a DATA record with a placeholder length and fills it until it reaches 64 KiB, then
    // closes it. The last, partial record stays open across calls. For 150000 bytes, the records
    // are 65536, 65536 and 18928 bytes, the last closed by Finish.
    bool Append(std::string_view data) {
        while (!data.empty()) {
            if (record_start_ == std::string::npos) {
                // Flushes before starting a record that might push the buffer past kWriteSize, so
                // each stream write stays at or under 1 MiB.
                if (out_.size() + 8 + kMaxData > kWriteSize && !Flush()) return false;
                record_start_ = out_.size();
                PutU32(&out_, Id("DATA"));
                PutU32(&out_, 0);  // the length, once known
            }
            // Fills up to the open record's free space, so chunks arriving from the encoder in any
            // sizes still make full 64 KiB records.
            size_t take = std::min(kMaxData - record_size_, data.size());
            out_.append(data.data(), take);
            record_size_ += take;
            bytes_ += take;
            data.remove_prefix(take);
            if (record_size_ == kMaxData) CloseRecord();
        }
        return true;
    }

    // Closes any open record and ends with DONE and a zero mtime, then writes everything still
    // buffered in one last stream write.
    bool Finish() {
        if (record_start_ != std::string::npos) CloseRecord();
        PutU32(&out_, Id("DONE"));
        PutU32(&out_, 0);
        return Flush();
    }

    // Records so far, the one still open included.
    size_t records() const { return records_ + (record_start_ != std::string::npos ? 1 : 0); }
    size_t bytes() const { return bytes_; }

  private:
    // Patches the placeholder length of the open record, four bytes past its id, with the bytes
    // actually appended since it was opened.
    void CloseRecord() {
        std::string length;
        PutU32(&length, static_cast<uint32_t>(record_size_));
        out_.replace(record_start_ + 4, 4, length);
        record_start_ = std::string::npos;
        record_size_ = 0;
        ++records_;
    }

    // The buffer is cleared even when the write fails; the result only tells the caller to stop.
    bool Flush() {
        bool ok = out_.empty() || stream_.Write(out_);
        out_.clear();
        return ok;
    }

    DeviceStream& stream_;
    std::string out_;
    // Buffer offset of the open record's header, or npos when no record is open.
    size_t record_start_ = std::string::npos;
    size_t record_size_ = 0;
    size_t records_ = 0;
    size_t bytes_ = 0;
};

// Serves one sync stream: it reads request headers, dispatches on their ids, and keeps the
// held-back statuses of received files across requests.
class SyncSession {
  public:
    SyncSession(DeviceConnection& connection, DeviceStream& stream)
        : connection_(connection),
          stream_(stream),
          reader_(stream),
          context_(connection.context()),
          options_(context_.options.sync),
          files_(context_.files) {}

    // Each header is an id and a length; for every request but QUIT, the length is that of the
    // path that follows. A handler returns false once the stream is closed or is to be closed,
    // which ends the session.
    void Run() {
        while (true) {
            std::string header;
            // An end of stream between requests is a normal close, logged as such.
            if (!reader_.ReadExactly(8, &header)) return Closed("the host closed the stream");
            uint32_t id = GetU32(header, 0);
            uint32_t length = GetU32(header, 4);
            if (id == Id("QUIT")) {
                Log("QUIT");
                FlushStatuses();
                return Closed("QUIT");
            }
            // Checked before reading the path, so an oversized length is refused with a FAIL
            // carrying an empty path, and its bytes are never read.
            if (length > kMaxPath) {
                Log(IdText(id) + " <path of " + std::to_string(length) + " bytes>");
                Fail("", "path too long");
                return Closed("path too long");
            }
            std::string path;
            if (!reader_.ReadExactly(length, &path)) {
                return Closed("the host closed the stream in a request");
            }
            bool keep_going;
            // Sends skip the flush so that their statuses can pile up and arrive together, which
            // is what the pipelining option tests.
            if (id == Id("SEND")) {
                keep_going = HandleSendV1(path);
            } else if (id == Id("SND2")) {
                keep_going = HandleSendV2(path);
            } else {
                // Statuses held for pipelining are due before any other reply.
                FlushStatuses();
                if (id == Id("STAT") || id == Id("LST2") || id == Id("STA2")) {
                    keep_going = HandleStat(id, path);
                } else if (id == Id("LIST") || id == Id("LIS2")) {
                    keep_going = HandleList(id == Id("LIS2"), path);
                } else if (id == Id("RECV")) {
                    Log("RECV " + path);
                    keep_going = HandleReceive(path, 0, false);
                } else if (id == Id("RCV2")) {
                    keep_going = HandleReceiveV2(path);
                } else {
                    Log(IdText(id) + " " + path);
                    Fail(path, "unknown request " + IdText(id));
                    return Closed("unknown request");
                }
            }
            // A handler's false means the stream is finished, so nothing more is read from it.
            if (!keep_going) return;
        }
    }

  private:
    void Log(const std::string& text) { context_.log.Add(connection_.id(), log_kind::kSync, text); }
    void Reply(const std::string& text) {
        context_.log.Add(connection_.id(), log_kind::kSyncReply, text);
    }
    void Closed(const std::string& why) { Reply("closed: " + why); }

    // Returns the first fault for this exact path whose kind is in the given list. The send and
    // receive kind lists are disjoint, so one path can hold a fault of each direction.
    const SyncFault* FindFault(const std::string& path,
                               std::initializer_list<SyncFaultKind> kinds) const {
        for (const SyncFault& fault : options_.faults) {
            if (fault.path != path) continue;
            for (SyncFaultKind kind : kinds) {
                if (fault.kind == kind) return &fault;
            }
        }
        return nullptr;
    }

    // A status record is an id, the reason's length and the reason; OKAY is sent with an empty
    // reason.
    static std::string Status(uint32_t id, const std::string& reason) {
        std::string record;
        PutU32(&record, id);
        PutU32(&record, static_cast<uint32_t>(reason.size()));
        return record + reason;
    }

    // FAIL at once, after the statuses held back so far.
    void Fail(const std::string& path, const std::string& reason) {
        Reply("FAIL " + path + ": " + reason);
        // Held statuses go out before the FAIL, so the host still receives them in order.
        stream_.Write(held_statuses_ + Status(Id("FAIL"), reason));
        held_statuses_.clear();
    }

    // The status of one received file, held back while pipelining is tested.
    void QueueStatus(const std::string& path, bool ok, const std::string& reason) {
        // The log line is written at once, even when the status record itself is held back.
        Reply(ok ? "OKAY " + path : "FAIL " + path + ": " + reason);
        std::string status = ok ? Status(Id("OKAY"), "") : Status(Id("FAIL"), reason);
        ++files_received_;
        // Once the held statuses have been released, this stream answers each later file at once.
        // With hold_statuses_until set to 3, the first two statuses wait and the third sends all
        // three.
        if (options_.hold_statuses_until == 0 || statuses_released_) {
            stream_.Write(status);
            return;
        }
        held_statuses_ += status;
        ++held_count_;
        // files_received_ counts every file of the session, including those answered before
        // holding began.
        if (files_received_ >= options_.hold_statuses_until) FlushStatuses();
    }

    void FlushStatuses() {
        if (held_count_ == 0) return;
        // Set only when something was actually held, so holding never starts again on this stream.
        statuses_released_ = true;
        Reply("released " + std::to_string(held_count_) + " statuses");
        stream_.Write(held_statuses_);
        held_statuses_.clear();
        held_count_ = 0;
    }

    bool HandleSendV1(const std::string& path_and_mode) {
        Log("SEND " + path_and_mode);
        // Version 1 sends "path,mode". The last comma splits them, so a path containing commas
        // keeps them: "/d/a,b,33188" gives the path "/d/a,b" and the mode 33188, which is 0100644.
        size_t comma = path_and_mode.rfind(',');
        std::string path = path_and_mode.substr(0, comma);
        // Used only when no comma is present, in which case substr with npos keeps the whole
        // string as the path.
        uint32_t mode = S_IFREG | 0644;
        if (comma != std::string::npos) {
            mode = static_cast<uint32_t>(strtoul(path_and_mode.c_str() + comma + 1, nullptr, 10));
        }
        return ReceiveFileData(path, mode, 0);
    }

    bool HandleSendV2(const std::string& path) {
        std::string args;
        // SND2 is followed by 12 bytes: the id repeated, then the mode, then the flags.
        if (!reader_.ReadExactly(12, &args)) {
            Closed("the host closed the stream in a request");
            return false;
        }
        uint32_t mode = GetU32(args, 4);
        uint32_t flags = GetU32(args, 8);
        Log("SND2 " + path + " mode=" + Octal(mode) + " flags=" + Hex(flags));
        // Logged before the check so that a mismatched repetition still shows its mode and flags.
        if (GetU32(args, 0) != Id("SND2")) {
            Fail(path, "bad SND2 arguments");
            Closed("bad SND2 arguments");
            return false;
        }
        return ReceiveFileData(path, mode, flags);
    }

    // The DATA records of one file up to its DONE; then the file is stored
    // (unless dry run) and its status queued.
    bool ReceiveFileData(const std::string& path, uint32_t mode, uint32_t flags) {
        // Only send-side faults are looked up here, so a receive fault on the same path does not
        // disturb a send.
        const SyncFault* fault = FindFault(path, {SyncFaultKind::kFailMidSend,
                                                  SyncFaultKind::kFailAtDone,
                                                  SyncFaultKind::kCloseMidSend});
        // Decompressed as the records arrive; the file keeps the plain bytes
        // in the pieces the decoder made.
        SyncStreamDecoder decoder(flags);
        // Counts DATA records so that a mid-send fault fires right after record number
        // after_data_records.
        int records = 0;
        uint32_t mtime = 0;
        while (true) {
            std::string header;
            if (!reader_.ReadExactly(8, &header)) {
                Closed("the host closed the stream in a file");
                return false;
            }
            uint32_t id = GetU32(header, 0);
            uint32_t size = GetU32(header, 4);
            if (id == Id("DONE")) {
                Log("DONE " + std::to_string(size));
                // DONE carries the file's modification time in its length field.
                mtime = size;
                break;
            }
            if (id != Id("DATA")) {
                Log(IdText(id) + " " + std::to_string(size));
                Fail(path, "invalid data message " + IdText(id));
                Closed("invalid data message");
                return false;
            }
            if (size > kMaxData) {
                Log("DATA " + std::to_string(size));
                Fail(path, "data record too large: " + std::to_string(size));
                Closed("data record too large");
                return false;
            }
            // Bytes go to the decoder straight from the reader's piece, without an intermediate
            // copy of the record.
            if (!reader_.Consume(size, [&](std::string_view bytes) { decoder.Feed(bytes); })) {
                Closed("the host closed the stream in a file");
                return false;
            }
            if (options_.log_data_records) Log("DATA " + std::to_string(size));
            ++records;
            // A kFailAtDone fault matches here as well but is ignored until the whole file has
            // arrived.
            if (fault && records == fault->after_data_records) {
                if (fault->kind == SyncFaultKind::kFailMidSend) {
                    Fail(path, fault->reason);
                    Closed("injected FAIL");
                    return false;
                }
                if (fault->kind == SyncFaultKind::kCloseMidSend) {
                    Closed("injected close");
                    return false;
                }
            }
        }

        // Decoding finishes only after DONE, so a stream that is truncated or has trailing bytes
        // fails here and closes the stream.
        FileContent plain;
        std::string error;
        if (!decoder.Finish(&plain, &error)) {
            Fail(path, "decompression failed: " + error);
            Closed("decompression failed");
            return false;
        }
        // Answered as a queued status like any other file, so the stream stays open and can be
        // held back for pipelining.
        if (fault && fault->kind == SyncFaultKind::kFailAtDone) {
            QueueStatus(path, false, fault->reason);
            return true;
        }
        if (flags & kDryRun) {
            QueueStatus(path, true, "");
            return true;
        }
        int result;
        // The mode from the request decides between a link and a regular file; the file's pieces
        // are moved into storage without being joined.
        if (S_ISLNK(mode)) {
            // A link travels as its target with a terminating NUL.
            std::string target;
            for (const std::string& piece : plain) target += piece;
            // Only one trailing NUL is removed, so a target sent without one is kept as is.
            if (!target.empty() && target.back() == '\0') target.pop_back();
            result = files_.MakeSymlink(path, target, mtime);
        } else {
            result = files_.WriteFilePieces(path, mode, mtime, std::move(plain));
        }
        QueueStatus(path, result == 0, result == 0 ? "" : strerror(result));
        return true;
    }

    // STAT, LST2 and STA2 share this path. The second argument to Stat is true only for STA2, and
    // the reply id echoes the request.
    bool HandleStat(uint32_t id, const std::string& path) {
        Log(IdText(id) + " " + path);
        FileInfo info;
        int error = files_.Stat(path, id == Id("STA2"), &info);
        std::string reply;
        PutU32(&reply, id);
        // Version 1's reply is the id plus three 32-bit fields, 16 bytes, with size and mtime cut
        // to 32 bits.
        if (id == Id("STAT")) {
            // Version 1 has no error field: a missing path is all zeros.
            PutU32(&reply, error ? 0 : info.mode);
            PutU32(&reply, error ? 0 : static_cast<uint32_t>(info.size));
            PutU32(&reply, error ? 0 : static_cast<uint32_t>(info.mtime));
        } else {
            AppendStatV2(&reply, error, info);
        }
        return stream_.Write(reply);
    }

    // 68 bytes: error, dev, ino, mode, nlink, uid, gid, size and three times. The access and
    // change times repeat mtime.
    static void AppendStatV2(std::string* out, int error, const FileInfo& info) {
        // On error every field except the error code comes from a default FileInfo, and dev and
        // nlink are forced to 0, while an existing file reports dev 1.
        FileInfo shown = error ? FileInfo{} : info;
        PutU32(out, static_cast<uint32_t>(error));
        PutU64(out, error ? 0 : 1);  // dev
        PutU64(out, shown.ino);
        PutU32(out, shown.mode);
        PutU32(out, error ? 0 : shown.nlink);
        PutU32(out, 0);  // uid
        PutU32(out, 0);  // gid
        PutU64(out, shown.size);
        PutU64(out, static_cast<uint64_t>(shown.mtime));  // atime
        PutU64(out, static_cast<uint64_t>(shown.mtime));
        PutU64(out, static_cast<uint64_t>(shown.mtime));  // ctime
    }

    bool HandleList(bool version2, const std::string& path) {
        Log((version2 ? "LIS2 " : "LIST ") + path);
        std::vector<DirectoryEntry> entries;
        files_.List(path, &entries);  // a failed listing is just an empty one
        std::string reply;
        for (const DirectoryEntry& entry : entries) {
            if (version2) {
                PutU32(&reply, Id("DNT2"));
                AppendStatV2(&reply, 0, entry.info);
            } else {
                PutU32(&reply, Id("DENT"));
                PutU32(&reply, entry.info.mode);
                PutU32(&reply, static_cast<uint32_t>(entry.info.size));
                PutU32(&reply, static_cast<uint32_t>(entry.info.mtime));
            }
            PutU32(&reply, static_cast<uint32_t>(entry.name.size()));
            reply += entry.name;
        }
        PutU32(&reply, Id("DONE"));
        // The DONE trailer is zero-filled to the size of one entry after its id: 16 bytes for DENT
        // and 72 for DNT2 (68 of stat plus the name length).
        reply.append(version2 ? 72 : 16, '\0');
        return stream_.Write(reply);
    }

    // RCV2 is followed by 8 bytes: the id repeated, then the flags.
    bool HandleReceiveV2(const std::string& path) {
        std::string args;
        if (!reader_.ReadExactly(8, &args)) {
            Closed("the host closed the stream in a request");
            return false;
        }
        uint32_t flags = GetU32(args, 4);
        Log("RCV2 " + path + " flags=" + Hex(flags));
        if (GetU32(args, 0) != Id("RCV2")) {
            Fail(path, "bad RCV2 arguments");
            Closed("bad RCV2 arguments");
            return false;
        }
        return HandleReceive(path, flags, true);
    }

    // Version 1 receives ignore the flags. Without a receive fault, the file is streamed by
    // SendFile. With one, the file is compressed whole here so that the payload can be cut or
    // padded before it is sent.
    bool HandleReceive(const std::string& path, uint32_t flags, bool version2) {
        const SyncFault* fault =
                FindFault(path, {SyncFaultKind::kOversizedData, SyncFaultKind::kTruncatedCompressed,
                                 SyncFaultKind::kCloseMidReceive, SyncFaultKind::kFailReceive,
                                 SyncFaultKind::kTrailingCompressed});
        // The FAIL replaces any data, and the session continues reading requests.
        if (fault && fault->kind == SyncFaultKind::kFailReceive) {
            Fail(path, fault->reason);
            return true;
        }
        if (!fault) return SendFile(path, version2 ? flags : 0);
        std::string plain;
        int error = files_.ReadFile(path, &plain);
        if (error != 0) {
            Fail(path, strerror(error));
            return true;
        }
        std::string payload;
        // Compressing the whole file at once means a truncation cuts exactly half of the finished
        // stream: 1000 compressed bytes become 500.
        if (!SyncCompress(version2 ? flags : 0, std::move(plain), &payload)) {
            Fail(path, "compression failed");
            return true;
        }
        if (fault && fault->kind == SyncFaultKind::kTruncatedCompressed) {
            payload.resize(payload.size() / 2);
        }
        if (fault && fault->kind == SyncFaultKind::kTrailingCompressed) payload += "trailing";

        std::string out;
        // The oversized record goes first, filled with one byte repeated, so the host meets it
        // before any real data.
        if (fault && fault->kind == SyncFaultKind::kOversizedData) {
            PutU32(&out, Id("DATA"));
            PutU32(&out, kMaxData + 1);
            out.append(kMaxData + 1, 'x');
        }
        int records = 0;
        // Cuts the payload into 64 KiB records. An empty payload gives no DATA records, only DONE.
        for (size_t offset = 0; offset < payload.size(); offset += kMaxData) {
            // With after_data_records set to 1, one record is written and the stream closes before
            // the second. A payload that fits in that many records is sent in full.
            if (fault && fault->kind == SyncFaultKind::kCloseMidReceive &&
                records == fault->after_data_records) {
                stream_.Write(out);
                Closed("injected close");
                return false;
            }
            size_t size = std::min(kMaxData, payload.size() - offset);
            PutU32(&out, Id("DATA"));
            PutU32(&out, static_cast<uint32_t>(size));
            out.append(payload, offset, size);
            ++records;
            // Written in pieces of about a megabyte, so that a large file is
            // never copied whole once more.
            if (out.size() >= (1 << 20)) {
                if (!stream_.Write(out)) return false;
                out.clear();
            }
        }
        PutU32(&out, Id("DONE"));
        PutU32(&out, 0);
        Reply("sent " + path + " " + std::to_string(payload.size()) + " bytes in " +
              std::to_string(records) + " records");
        return stream_.Write(out);
    }

    // The file's records, compressed as they are sent.
    bool SendFile(const std::string& path, uint32_t flags) {
        // Combined codec bits are refused before the file is read, with the same reason as a
        // failed compression.
        uint32_t codec = flags & kSyncCompressionMask;
        if (codec != 0 && codec != 1 && codec != 2 && codec != 4) {
            Fail(path, "compression failed");
            return true;
        }
        // The file is read as shared pieces, so sending walks the stored bytes without joining
        // them into one string.
        std::shared_ptr<const FileContent> content;
        int error = files_.ReadFilePieces(path, &content);
        if (error != 0) {
            Fail(path, strerror(error));
            return true;
        }
        SyncStreamEncoder encoder(codec);
        RecordWriter writer(stream_);
        std::string compressed;
        for (const std::string& piece : *content) {
            // Each piece is cut into slices of at most 1 MiB, so one encoder call never sees a
            // whole large piece at once.
            for (size_t offset = 0; offset < piece.size(); offset += kWriteSize) {
                std::string_view slice = std::string_view(piece).substr(offset, kWriteSize);
                // Without compression, slices go straight into the writer; the encoder is never
                // fed, and its Finish result is appended after the loop.
                if (codec == 0) {
                    if (!writer.Append(slice)) return false;
                    continue;
                }
                compressed.clear();
                if (!encoder.Feed(slice, &compressed)) {
                    Fail(path, "compression failed");
                    return true;
                }
                if (!writer.Append(compressed)) return false;
            }
        }
        compressed.clear();
        // Finish can emit the stream's last bytes, which must reach the writer before DONE.
        if (!encoder.Finish(&compressed)) {
            Fail(path, "compression failed");
            return true;
        }
        if (!writer.Append(compressed)) return false;
        // The byte count is what went into DATA records, compressed when a codec is used, and it
        // is logged before the DONE is written.
        Reply("sent " + path + " " + std::to_string(writer.bytes()) + " bytes in " +
              std::to_string(writer.records()) + " records");
        return writer.Finish();
    }

    DeviceConnection& connection_;
    DeviceStream& stream_;
    RecordReader reader_;
    DeviceContext& context_;
    const SyncOptions& options_;
    DeviceFileSystem& files_;
    // Encoded status records waiting for release; Fail and FlushStatuses send and empty them.
    std::string held_statuses_;
    size_t held_count_ = 0;
    size_t files_received_ = 0;
    // Once true, statuses are no longer held on this session.
    bool statuses_released_ = false;
};

}  // namespace

// The third argument is unused; each call runs one session until its stream closes or QUIT
// arrives.
void RunSyncService(DeviceConnection& connection, DeviceStream& stream, const std::string&) {
    SyncSession(connection, stream).Run();
}

}  // namespace devsim
