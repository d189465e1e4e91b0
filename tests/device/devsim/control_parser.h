// The mirroring server's reader of control messages (host to device). A
// message is one type byte and that type's fields, big-endian, with no
// overall length:
//    0 key        action u8, key code u32, repeat u32, meta state u32
//    1 text       u32 length (at most 300), UTF-8 bytes
//    2 touch      action u8, pointer id u64, x i32, y i32, width u16,
//                 height u16, pressure u16, action button u32, buttons u32
//    3 scroll     x i32, y i32, width u16, height u16, horizontal i16,
//                 vertical i16, buttons u32
//    4 back or screen on: action u8
//    5, 6, 7      expand notifications, expand settings, collapse panels
//    8 get clipboard: copy key u8 (0 none, 1 copy, 2 cut)
//    9 set clipboard: sequence u64, paste u8 (0/1), u32 length (at most
//                 262130), UTF-8 bytes
//   10 screen power mode: mode u8 (0-4)
//   11 rotate device
//   12 UHID create: id u16, size u16, report descriptor
//   13 UHID input: id u16, size u16, data
//   14 open hard keyboard settings
// Values outside their range make the message malformed: the device checks
// what the host sends rather than trusting it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace devsim {

enum class ControlParse { kComplete, kIncomplete, kMalformed };

struct ControlMessage {
    uint8_t type = 0;
    // One line: the type's name and its fields, for the device log, e.g.
    // "key action=down code=123 repeat=0 meta=0x0".
    std::string text;
    // What the device acts on.
    uint64_t sequence = 0;     // set clipboard
    bool paste = false;        // set clipboard
    std::string clipboard;     // set clipboard
    uint8_t copy_key = 0;      // get clipboard
};

constexpr size_t kInjectTextMaxLength = 300;
constexpr size_t kClipboardTextMaxLength = 262130;

// Reads the message at the start of data. kComplete sets *used to its
// length; kIncomplete means more bytes are needed; kMalformed sets *error.
ControlParse ParseControlMessage(std::string_view data, ControlMessage* message, size_t* used,
                                 std::string* error);

}  // namespace devsim
