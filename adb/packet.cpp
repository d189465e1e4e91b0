/*
 * Creates and destroys heap packets, sums payload bytes for the header checksum, and builds the
 * one-line texts used when tracing packets. packet_trace_text joins the header text and the hex
 * dump; the other helpers are used on their own by send and receive code.
 */
#include "adb/packet.h"

#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <new>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

using android::base::StringAppendF;
using android::base::StringPrintf;

apacket* alloc_apacket() {
    // The nothrow new yields null on failure, and LOG(FATAL) then aborts, so callers never get
    // null back.
    apacket* p = new (std::nothrow) apacket();
    if (p == nullptr) LOG(FATAL) << "failed to allocate an apacket";
    return p;
}

void free_apacket(apacket* p) {
    delete p;
}

uint32_t apacket_checksum(const apacket* p) {
    // A header whose length disagrees with the payload must not make us read
    // past the payload's storage.
    size_t count = std::min<size_t>(p->msg.data_length, p->payload.size());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p->payload.data());
    uint32_t sum = 0;
    // The sum wraps modulo 2^32; for example, payload bytes 0x01 and 0xff give 256.
    for (size_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

std::string hex_dump_text(const void* data, size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // For 20 bytes this shows the first 16 bytes as 32 hex digits, a blank, 16 characters, then "
    // [truncated]".
    size_t shown = std::min<size_t>(length, 16);
    std::string text;
    for (size_t i = 0; i < shown; ++i) StringAppendF(&text, "%02x", bytes[i]);
    text += ' ';
    for (size_t i = 0; i < shown; ++i) text += isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
    if (length > 16) text += " [truncated]";
    return text;
}

static std::string command_text(uint32_t command) {
    std::string letters;
    for (int i = 0; i < 4; ++i) {
        // The low byte comes first, so the letters read in wire order; any byte outside printable
        // ASCII turns the whole command into eight hex digits.
        unsigned char c = static_cast<unsigned char>(command >> (8 * i));
        if (c < 0x20 || c > 0x7e) return StringPrintf("%08x", command);
        letters += static_cast<char>(c);
    }
    return letters;
}

static std::string arg_text(uint32_t arg) {
    // Small ids read better in decimal and large values in hex: 5 gives "5", and 300 gives
    // "0x12c".
    return arg < 256 ? StringPrintf("%u", arg) : StringPrintf("0x%x", arg);
}

std::string packet_header_text(const aheader* msg) {
    return StringPrintf("[%s] arg0=%s arg1=%s (len=%u) ", command_text(msg->command).c_str(),
                        arg_text(msg->arg0).c_str(), arg_text(msg->arg1).c_str(),
                        msg->data_length);
}

std::string packet_trace_text(const char* name, const char* direction, const apacket* p) {
    std::string text = StringPrintf("%s: %s: ", name, direction);
    text += packet_header_text(&p->msg);
    text += hex_dump_text(p->payload.data(), p->payload.size());
    return text;
}
