/*
 * Records what the simulated device saw as an ordered list of entries under one mutex. Add and
 * AddPacket only build an entry. Append is the single place where entries are stored, so sequence
 * numbers, sink output and wake-ups of WaitFor callers all follow one order. Queries return copies
 * taken under the lock.
 */
#include "devsim/device_log.h"

#include <stdio.h>

namespace devsim {
namespace {

// Keeps each line to printable ASCII. A backslash is doubled and a newline becomes "\n", while any
// other control or high byte becomes "\x" and two hex digits, so a tab gives "\x09".
std::string Escape(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            // Four characters plus the terminating null.
            char hex[5];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string LogEntry::ToLine() const {
    char prefix[96];
    snprintf(prefix, sizeof(prefix), "seq=%llu conn=%d kind=", static_cast<unsigned long long>(seq),
             connection);
    std::string line = prefix + kind;
    if (has_header) {
        char fields[160];
        snprintf(fields, sizeof(fields), " cmd=%s arg0=0x%x arg1=0x%x len=%u sum=0x%x magic=0x%x",
                 CommandName(header.command).c_str(), header.arg0, header.arg1, header.data_length,
                 header.data_checksum, header.magic);
        line += fields;
    }
    // The text is appended after the fixed-size buffers, so its length is not bound by either of
    // them.
    line += " text=" + Escape(text);
    return line;
}

void DeviceLog::SetSink(Sink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

void DeviceLog::Add(int connection, std::string_view kind, std::string_view text) {
    LogEntry entry;
    entry.connection = connection;
    entry.kind = kind;
    entry.text = text;
    Append(std::move(entry));
}

void DeviceLog::AddPacket(int connection, const PacketHeader& header) {
    LogEntry entry;
    entry.connection = connection;
    entry.kind = log_kind::kPacket;
    entry.text = CommandName(header.command);
    entry.has_header = true;
    entry.header = header;
    Append(std::move(entry));
}

void DeviceLog::Append(LogEntry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbers start at 1 and always equal the entry's position plus one, since entries are never
    // removed.
    entry.seq = entries_.size() + 1;
    entries_.push_back(entry);
    // The sink runs under the lock so that its lines keep the log's order.
    if (sink_) sink_(entries_.back());
    // Wakes WaitFor callers so they re-check their predicate against the grown log.
    changed_.notify_all();
}

std::vector<LogEntry> DeviceLog::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<LogEntry> DeviceLog::EntriesOfKind(std::string_view kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogEntry> result;
    for (const LogEntry& entry : entries_) {
        if (entry.kind == kind) result.push_back(entry);
    }
    return result;
}

std::vector<std::string> DeviceLog::Texts(std::string_view kind) const {
    std::vector<std::string> texts;
    // Takes no lock of its own; EntriesOfKind copies the matching entries under the lock first.
    for (const LogEntry& entry : EntriesOfKind(kind)) texts.push_back(entry.text);
    return texts;
}

bool DeviceLog::Contains(std::string_view kind, std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LogEntry& entry : entries_) {
        if (entry.kind == kind && entry.text == text) return true;
    }
    return false;
}

bool DeviceLog::WaitFor(const std::function<bool(const std::vector<LogEntry>&)>& predicate,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked at once and after every append, always under the lock, so it must
    // not call back into the log.
    return changed_.wait_for(lock, timeout, [&] { return predicate(entries_); });
}

bool DeviceLog::WaitForEntry(std::string_view kind, std::string_view text,
                             std::chrono::milliseconds timeout) const {
    return WaitFor(
            [&](const std::vector<LogEntry>& entries) {
                for (const LogEntry& entry : entries) {
                    if (entry.kind == kind && entry.text == text) return true;
                }
                return false;
            },
            timeout);
}

}  // namespace devsim
