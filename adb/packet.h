#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "adb/types.h"

// Packet kinds: four ASCII letters read as a little-endian 32-bit number.
#define A_CNXN 0x4e584e43
#define A_AUTH 0x48545541
#define A_STLS 0x534c5453
#define A_OPEN 0x4e45504f
#define A_OKAY 0x59414b4f
#define A_WRTE 0x45545257
#define A_CLSE 0x45534c43

// Announced in CNXN; from this version on the header checksum is 0.
#define A_PROTOCOL_VERSION 0x01000001
// A transport's version until its peer's CNXN is accepted.
#define A_PROTOCOL_VERSION_MIN 0x01000000
#define A_TLS_VERSION 0x01000000

// The largest payload, and the default and ceiling of a transport's max_payload.
#define MAX_PACKET_PAYLOAD (1024 * 1024)

// The 24-byte header as it travels on the wire (little-endian fields).
struct aheader {
    uint32_t command;
    uint32_t arg0;
    uint32_t arg1;
    uint32_t data_length;
    uint32_t data_checksum;
    uint32_t magic;  // command ^ 0xffffffff
};
static_assert(sizeof(aheader) == 24, "the packet header is 24 bytes on the wire");

// One packet, always on the heap: made by alloc_apacket, released by free_apacket.
struct apacket {
    aheader msg;
    Block payload;
};

// A new packet with a zeroed header and an empty payload.
apacket* alloc_apacket();

// Destroys the packet and its payload; null does nothing.
void free_apacket(apacket* p);

// Byte sum of the first msg.data_length payload bytes (never past the payload).
uint32_t apacket_checksum(const apacket* p);

// Trace texts.
// Up to 16 bytes as hex, a blank, the same bytes as printable characters,
// then " [truncated]" when there were more than 16.
std::string hex_dump_text(const void* data, size_t length);
// "[CMND] arg0=... arg1=... (len=N) "
std::string packet_header_text(const aheader* msg);
// "name: direction: " + header text + hex dump of the payload.
std::string packet_trace_text(const char* name, const char* direction, const apacket* p);
