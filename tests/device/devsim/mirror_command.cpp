/*
 * Checks the app_process command line a client uses to start the mirroring server and turns it
 * into a MirrorCommand. ParseMirrorCommand first checks the launcher words, the class name and the
 * exact version. It then checks each key=value word against the kKeys table, records every
 * accepted pair in words, and copies the pairs the simulation acts on into typed fields. The first
 * bad word stops parsing and puts a message in the error string. SocketSpec and Value read the
 * parsed result afterwards.
 */
#include "devsim/mirror_command.h"

#include <stdio.h>

#include <algorithm>
#include <initializer_list>

namespace devsim {
namespace {

// kHex31 means up to eight hex digits below 0x80000000, kInteger is kUnsigned with an optional
// leading minus, and kChoice must equal one of the spec's choices.
enum class ValueKind { kBool, kUnsigned, kInteger, kHex31, kText, kChoice };

struct KeySpec {
    const char* key;
    ValueKind kind;
    std::initializer_list<const char*> choices;
};

const KeySpec kKeys[] = {
        {"scid", ValueKind::kHex31, {}},
        {"log_level", ValueKind::kChoice, {"verbose", "debug", "info", "warn", "error"}},
        {"video", ValueKind::kBool, {}},
        {"audio", ValueKind::kBool, {}},
        {"video_bit_rate", ValueKind::kUnsigned, {}},
        {"audio_bit_rate", ValueKind::kUnsigned, {}},
        {"video_codec", ValueKind::kChoice, {"h264", "h265", "av1"}},
        {"audio_codec", ValueKind::kChoice, {"opus", "aac", "flac", "raw"}},
        {"video_source", ValueKind::kChoice, {"display", "camera"}},
        {"audio_source", ValueKind::kChoice, {"output", "mic"}},
        {"max_size", ValueKind::kUnsigned, {}},
        {"max_fps", ValueKind::kUnsigned, {}},
        {"lock_video_orientation", ValueKind::kInteger, {}},
        {"tunnel_forward", ValueKind::kBool, {}},
        {"crop", ValueKind::kText, {}},
        {"control", ValueKind::kBool, {}},
        {"display_id", ValueKind::kUnsigned, {}},
        {"camera_id", ValueKind::kText, {}},
        {"camera_size", ValueKind::kText, {}},
        {"camera_facing", ValueKind::kChoice, {"front", "back", "external"}},
        {"camera_ar", ValueKind::kText, {}},
        {"camera_fps", ValueKind::kUnsigned, {}},
        {"camera_high_speed", ValueKind::kBool, {}},
        {"show_touches", ValueKind::kBool, {}},
        {"stay_awake", ValueKind::kBool, {}},
        {"video_codec_options", ValueKind::kText, {}},
        {"audio_codec_options", ValueKind::kText, {}},
        {"video_encoder", ValueKind::kText, {}},
        {"audio_encoder", ValueKind::kText, {}},
        {"power_off_on_close", ValueKind::kBool, {}},
        {"clipboard_autosync", ValueKind::kBool, {}},
        {"downsize_on_error", ValueKind::kBool, {}},
        {"cleanup", ValueKind::kBool, {}},
        {"power_on", ValueKind::kBool, {}},
        {"list_encoders", ValueKind::kBool, {}},
        {"list_displays", ValueKind::kBool, {}},
        {"list_cameras", ValueKind::kBool, {}},
        {"list_camera_sizes", ValueKind::kBool, {}},
};

// Searches the table for an exact name; an unknown key returns null, which makes the parse fail.
const KeySpec* FindKey(const std::string& key) {
    for (const KeySpec& spec : kKeys) {
        if (key == spec.key) return &spec;
    }
    return nullptr;
}

// Empty text fails, so an empty value never counts as a number.
bool AllOf(const std::string& text, const char* allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

bool ParseUnsigned(const std::string& text, uint32_t* value) {
    // Digits only and at most ten of them, so stoull cannot overflow; the result is then bounded
    // to 32 bits, so "4294967295" passes and "4294967296" fails.
    if (!AllOf(text, "0123456789") || text.size() > 10) return false;
    unsigned long long number = std::stoull(text);
    if (number > 0xffffffffULL) return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

bool CheckValue(const KeySpec& spec, const std::string& value) {
    uint32_t number;
    switch (spec.kind) {
        case ValueKind::kBool:
            return value == "true" || value == "false";
        case ValueKind::kUnsigned:
            return ParseUnsigned(value, &number);
        case ValueKind::kInteger:
            // "-90" is checked as "90", and a lone "-" leaves empty text, which fails.
            return ParseUnsigned(value[0] == '-' ? value.substr(1) : value, &number);
        case ValueKind::kHex31:
            // The length is checked before stoul runs, so stoul sees at most eight digits;
            // "7fffffff" passes and "80000000" fails.
            return AllOf(value, "0123456789abcdefABCDEF") && value.size() <= 8 &&
                   std::stoul(value, nullptr, 16) < 0x80000000UL;
        case ValueKind::kText:
            // kText accepts any value, including an empty one.
            return true;
        case ValueKind::kChoice:
            return std::any_of(spec.choices.begin(), spec.choices.end(),
                               [&](const char* choice) { return value == choice; });
    }
    return false;
}

}  // namespace

std::string MirrorCommand::SocketSpec() const {
    // Without an scid the name is fixed; scid 0x1a gives "localabstract:vistle_0000001a".
    if (!has_scid) return "localabstract:vistle";
    char name[32];
    snprintf(name, sizeof(name), "vistle_%08x", scid);
    return std::string("localabstract:") + name;
}

// Scans every pair and keeps the last match, so a repeated key reports its final value; a missing
// key gives nullopt.
std::optional<std::string> MirrorCommand::Value(const std::string& key) const {
    std::optional<std::string> found;
    for (const auto& [name, value] : words) {
        if (name == key) found = value;
    }
    return found;
}

bool IsServerCommandLine(const std::vector<std::string>& words) {
    // compare(0, 10, ...) tests for the prefix and fails on a shorter first word.
    return words.size() >= 2 && words[0].compare(0, 10, "CLASSPATH=") == 0 &&
           words[1] == "app_process";
}

bool ParseMirrorCommand(const std::vector<std::string>& words, MirrorCommand* command,
                        std::string* error) {
    *command = MirrorCommand();
    // The command is reset first, so nothing from an earlier parse survives; on failure, the
    // fields hold what was parsed before the bad word. Word 2, the directory, must be present but
    // is not checked.
    if (!IsServerCommandLine(words) || words.size() < 4) {
        *error = "usage: CLASSPATH=<jar> app_process <dir> <class> [version] [key=value]...";
        return false;
    }
    command->class_path = words[0].substr(10);
    if (words[3] != kServerClass) {
        *error = "Error: Could not find class " + words[3];
        return false;
    }
    if (words.size() < 5) {
        *error = "Missing client version";
        return false;
    }
    command->version = words[4];
    // The version must match exactly; there is no compatibility range.
    if (command->version != kServerVersion) {
        *error = "The server version (" + std::string(kServerVersion) +
                 ") does not match the client (" + command->version + ")";
        return false;
    }
    for (size_t i = 5; i < words.size(); ++i) {
        const std::string& word = words[i];
        size_t equals = word.find('=');
        // A word with no '=' or beginning with '=' is refused; "crop=" gives an empty value, which
        // then goes to the kind check.
        if (equals == std::string::npos || equals == 0) {
            *error = "Invalid key=value pair: \"" + word + "\"";
            return false;
        }
        std::string key = word.substr(0, equals);
        std::string value = word.substr(equals + 1);
        const KeySpec* spec = FindKey(key);
        if (!spec) {
            *error = "Unknown server option: " + key;
            return false;
        }
        if (!CheckValue(*spec, value)) {
            *error = "Invalid value for " + key + ": \"" + value + "\"";
            return false;
        }
        // Every accepted pair is recorded here, including keys that have no typed field below.
        command->words.emplace_back(key, value);
        uint32_t number = 0;
        // For bool keys, CheckValue has already limited the value to "true" or "false".
        bool on = value == "true";
        if (key == "scid") {
            // CheckValue has already limited this to eight hex digits below 2^31, so the result
            // fits.
            command->scid = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
            command->has_scid = true;
        } else if (key == "log_level") {
            command->log_level = value;
        } else if (key == "tunnel_forward") {
            command->tunnel_forward = on;
        } else if (key == "video") {
            command->video = on;
        } else if (key == "audio") {
            command->audio = on;
        } else if (key == "control") {
            command->control = on;
        } else if (key == "video_codec") {
            command->video_codec = value;
        } else if (key == "audio_codec") {
            command->audio_codec = value;
        } else if (key == "max_size" && ParseUnsigned(value, &number)) {
            command->max_size = number;
        } else if (key == "max_fps" && ParseUnsigned(value, &number)) {
            command->max_fps = number;
        } else if (key == "video_bit_rate" && ParseUnsigned(value, &number)) {
            command->video_bit_rate = number;
        } else if (key == "audio_bit_rate" && ParseUnsigned(value, &number)) {
            command->audio_bit_rate = number;
        } else if (key == "list_encoders") {
            command->list_encoders = on;
        } else if (key == "list_displays") {
            command->list_displays = on;
        } else if (key == "list_cameras") {
            command->list_cameras = on;
        } else if (key == "list_camera_sizes") {
            command->list_camera_sizes = on;
        }
    }
    return true;
}

}  // namespace devsim
