#pragma once

// The device's side of a connection, byte by byte: packets written and read
// on a raw descriptor, written from the wire format alone.

#include <stdint.h>

#include <string>

constexpr uint32_t kCnxn = 0x4e584e43;
constexpr uint32_t kAuth = 0x48545541;
constexpr uint32_t kStls = 0x534c5453;
constexpr uint32_t kOpen = 0x4e45504f;
constexpr uint32_t kOkay = 0x59414b4f;
constexpr uint32_t kWrte = 0x45545257;
constexpr uint32_t kClse = 0x45534c43;

struct WirePacket {
    uint32_t command = 0;
    uint32_t arg0 = 0;
    uint32_t arg1 = 0;
    uint32_t data_length = 0;
    uint32_t checksum = 0;
    uint32_t magic = 0;
    std::string payload;
};

// The 24 header bytes (little-endian) followed by the payload. The magic is
// the command's complement and the checksum 0 unless given.
std::string EncodePacket(uint32_t command, uint32_t arg0, uint32_t arg1,
                         const std::string& payload = "");
std::string EncodeHeader(uint32_t command, uint32_t arg0, uint32_t arg1, uint32_t data_length,
                         uint32_t checksum, uint32_t magic);

bool WriteAll(int fd, const std::string& bytes);
bool SendPacket(int fd, uint32_t command, uint32_t arg0, uint32_t arg1,
                const std::string& payload = "");

// Reads exactly n bytes, waiting at most timeout_ms for each piece.
bool ReadBytes(int fd, size_t n, std::string* out, int timeout_ms = 5000);
// One whole packet; false on end of stream, error or time-out.
bool ReadPacket(int fd, WirePacket* packet, int timeout_ms = 5000);
// True when the other side ended the stream (end of stream or reset) within
// the time; packets still arriving meanwhile are skipped.
bool SeesEndOfStream(int fd, int timeout_ms = 5000);
// True when nothing arrives within the time.
bool StaysQuiet(int fd, int timeout_ms);

// Byte sum of the text.
uint32_t ByteSum(const std::string& text);

// The banner a device sends: "device::ro.product.name=...;...;features=...".
std::string DeviceBanner(const std::string& features = "shell_v2,cmd");
