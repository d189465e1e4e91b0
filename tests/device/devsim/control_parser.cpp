/*
 * Decodes one control message from the front of a byte buffer into a ControlMessage and a one-line
 * text description. The first byte selects the type. Fixed-size types are length-checked once up
 * front through FixedSize, while types with a length prefix check each part as they read it. The
 * result is kIncomplete when more bytes are needed, kMalformed with a reason when a field is out
 * of range, or kComplete with used set to the bytes consumed, so a caller can walk a stream by
 * dropping used bytes and calling again.
 */
#include "devsim/control_parser.h"

#include <stdio.h>

namespace devsim {
namespace {

// Reads big-endian fields from the front of a message; every read checks
// that the bytes are there.
class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}

    // Read methods do no checking of their own; every read must be preceded by a Has that covers
    // it.
    bool Has(size_t count) const { return data_.size() - offset_ >= count; }
    size_t offset() const { return offset_; }

    uint64_t Unsigned(int bytes) {
        uint64_t value = 0;
        // Big-endian: bytes 01 02 read as 2 bytes give 0x0102 = 258.
        for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<uint8_t>(data_[offset_++]);
        return value;
    }
    uint8_t U8() { return static_cast<uint8_t>(Unsigned(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
    uint64_t U64() { return Unsigned(8); }
    // Two's complement: 0xFFFF becomes -1.
    int16_t I16() { return static_cast<int16_t>(U16()); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    std::string Bytes(size_t count) {
        std::string out(data_.substr(offset_, count));
        offset_ += count;
        return out;
    }

  private:
    std::string_view data_;
    size_t offset_ = 0;
};

std::string Hex(uint64_t value) {
    // Room for "0x", 16 hex digits and the terminator.
    char text[24];
    snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string HexBytes(const std::string& bytes) {
    std::string out;
    // Two lowercase hex digits plus the terminator.
    char pair[3];
    for (unsigned char c : bytes) {
        snprintf(pair, sizeof(pair), "%02x", c);
        out += pair;
    }
    return out;
}

const char* Name(uint32_t value, std::initializer_list<const char*> names) {
    // Out-of-range codes give nullptr, which callers report as malformed; for example, key action
    // 3 is past "multiple" at index 2.
    if (value >= names.size()) return nullptr;
    return names.begin()[value];
}

std::string PointerName(uint64_t id) {
    switch (id) {
        // The four highest 64-bit values carry names; every other id prints in decimal.
        case ~0ULL: return "mouse";
        case ~0ULL - 1: return "finger";
        case ~0ULL - 2: return "virtual-mouse";
        case ~0ULL - 3: return "virtual-finger";
        default: return std::to_string(id);
    }
}

std::string Position(Reader& in) {
    // A position takes 12 bytes: two signed 32-bit coordinates and a 16-bit width and height.
    int32_t x = in.I32();
    int32_t y = in.I32();
    uint16_t width = in.U16();
    uint16_t height = in.U16();
    return "x=" + std::to_string(x) + " y=" + std::to_string(y) +
           " screen=" + std::to_string(width) + "x" + std::to_string(height);
}

constexpr std::initializer_list<const char*> kKeyActions = {"down", "up", "multiple"};
constexpr std::initializer_list<const char*> kMotionActions = {
        "down",        "up",         "move",       "cancel",     "outside",
        "pointer-down", "pointer-up", "hover-move", "scroll",     "hover-enter",
        "hover-exit",  "btn-press",  "btn-release"};
constexpr std::initializer_list<const char*> kCopyKeys = {"none", "copy", "cut"};
constexpr std::initializer_list<const char*> kPowerModes = {"off", "doze", "normal",
                                                            "doze-suspend", "suspend"};

// Fixed payload size of each type after the type byte; -1 for types that
// carry a length.
int FixedSize(uint8_t type) {
    switch (type) {
        // 1 action + 4 code + 4 repeat + 4 meta = 13.
        case 0: return 13;
        // 1 action + 8 pointer + 12 position + 2 pressure + 4 action button + 4 buttons = 31.
        case 2: return 31;
        // 12 position + 2 + 2 scroll values + 4 buttons = 20.
        case 3: return 20;
        case 4: return 1;
        case 5: case 6: case 7: case 11: case 14: return 0;
        case 8: return 1;
        case 10: return 1;
        // Types 1, 9, 12 and 13 land here and check their own length prefixes.
        default: return -1;
    }
}

}  // namespace

ControlParse ParseControlMessage(std::string_view data, ControlMessage* message, size_t* used,
                                 std::string* error) {
    // With no type byte yet there is nothing to judge, so the caller waits for more data.
    if (data.empty()) return ControlParse::kIncomplete;
    Reader in(data);
    uint8_t type = in.U8();
    *message = ControlMessage();
    message->type = type;
    auto malformed = [&](const std::string& why) {
        *error = why;
        return ControlParse::kMalformed;
    };
    // Every type from 0 to 14 has a case in the switch below.
    if (type > 14) return malformed("unknown control message type " + std::to_string(type));

    int fixed = FixedSize(type);
    if (fixed >= 0 && !in.Has(static_cast<size_t>(fixed))) return ControlParse::kIncomplete;
    std::string& text = message->text;
    switch (type) {
        case 0: {
            uint8_t action = in.U8();
            uint32_t code = in.U32();
            uint32_t repeat = in.U32();
            uint32_t meta = in.U32();
            const char* name = Name(action, kKeyActions);
            if (!name) return malformed("key action " + std::to_string(action));
            text = std::string("key action=") + name + " code=" + std::to_string(code) +
                   " repeat=" + std::to_string(repeat) + " meta=" + Hex(meta);
            break;
        }
        case 1: {
            if (!in.Has(4)) return ControlParse::kIncomplete;
            uint32_t length = in.U32();
            // The limit is checked before availability, so an oversized length is rejected at once
            // instead of waited for.
            if (length > kInjectTextMaxLength) {
                return malformed("text of " + std::to_string(length) + " bytes");
            }
            if (!in.Has(length)) return ControlParse::kIncomplete;
            // Example: length 5 needs 1 + 4 + 5 = 10 bytes, and used becomes 10.
            text = "text \"" + in.Bytes(length) + "\"";
            break;
        }
        case 2: {
            uint8_t action = in.U8();
            uint64_t pointer = in.U64();
            std::string position = Position(in);
            uint16_t pressure = in.U16();
            uint32_t action_button = in.U32();
            uint32_t buttons = in.U32();
            const char* name = Name(action, kMotionActions);
            if (!name) return malformed("touch action " + std::to_string(action));
            text = std::string("touch action=") + name + " pointer=" + PointerName(pointer) + " " +
                   position + " pressure=" + Hex(pressure) + " action_button=" +
                   Hex(action_button) + " buttons=" + Hex(buttons);
            break;
        }
        case 3: {
            std::string position = Position(in);
            int16_t horizontal = in.I16();
            int16_t vertical = in.I16();
            uint32_t buttons = in.U32();
            text = "scroll " + position + " hscroll=" + std::to_string(horizontal) +
                   " vscroll=" + std::to_string(vertical) + " buttons=" + Hex(buttons);
            break;
        }
        case 4: {
            uint8_t action = in.U8();
            const char* name = Name(action, kKeyActions);
            if (!name) return malformed("back-or-screen-on action " + std::to_string(action));
            text = std::string("back-or-screen-on action=") + name;
            break;
        }
        case 5: text = "expand-notification-panel"; break;
        case 6: text = "expand-settings-panel"; break;
        case 7: text = "collapse-panels"; break;
        case 8: {
            message->copy_key = in.U8();
            const char* name = Name(message->copy_key, kCopyKeys);
            if (!name) return malformed("copy key " + std::to_string(message->copy_key));
            text = std::string("get-clipboard copy_key=") + name;
            break;
        }
        case 9: {
            // 8 sequence + 1 paste flag + 4 length = 13.
            if (!in.Has(13)) return ControlParse::kIncomplete;
            message->sequence = in.U64();
            uint8_t paste = in.U8();
            uint32_t length = in.U32();
            // Only 0 and 1 are valid paste flags.
            if (paste > 1) return malformed("paste flag " + std::to_string(paste));
            if (length > kClipboardTextMaxLength) {
                return malformed("clipboard text of " + std::to_string(length) + " bytes");
            }
            if (!in.Has(length)) return ControlParse::kIncomplete;
            message->paste = paste == 1;
            message->clipboard = in.Bytes(length);
            text = "set-clipboard sequence=" + std::to_string(message->sequence) +
                   " paste=" + (message->paste ? "true" : "false") + " text=\"" +
                   message->clipboard + "\"";
            break;
        }
        case 10: {
            uint8_t mode = in.U8();
            const char* name = Name(mode, kPowerModes);
            if (!name) return malformed("screen power mode " + std::to_string(mode));
            text = std::string("set-screen-power-mode mode=") + name;
            break;
        }
        case 11: text = "rotate-device"; break;
        case 12:
        case 13: {
            if (!in.Has(4)) return ControlParse::kIncomplete;
            uint16_t id = in.U16();
            uint16_t size = in.U16();
            // The size is a 16-bit field, so at most 65535 bytes are waited for.
            if (!in.Has(size)) return ControlParse::kIncomplete;
            std::string bytes = in.Bytes(size);
            // uhid-create consumes its bytes but describes only their size; uhid-input shows them
            // in hex.
            text = type == 12 ? "uhid-create id=" + std::to_string(id) +
                                        " size=" + std::to_string(size)
                              : "uhid-input id=" + std::to_string(id) + " data=" + HexBytes(bytes);
            break;
        }
        case 14: text = "open-hard-keyboard-settings"; break;
    }
    *used = in.offset();
    return ControlParse::kComplete;
}

}  // namespace devsim
