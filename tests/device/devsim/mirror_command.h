// The mirroring server's command line as the device's shell hands it over:
//   CLASSPATH=<jar> app_process / com.quillomark.vistle.Server <version> key=value...
// Parsed and checked the way the server on a phone would: the version must
// match, every key must be known and every value well formed.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devsim {

inline constexpr char kServerClass[] = "com.quillomark.vistle.Server";
inline constexpr char kServerVersion[] = "2.4";

struct MirrorCommand {
    std::string class_path;  // the file named by CLASSPATH=
    std::string version;
    // Every key=value word, in order, as received.
    std::vector<std::pair<std::string, std::string>> words;

    uint32_t scid = 0;       // 31 bits
    bool has_scid = false;   // without one the socket name is "vistle"
    std::string log_level = "info";
    bool tunnel_forward = false;
    bool video = true;
    bool audio = true;
    bool control = true;
    std::string video_codec = "h264";
    std::string audio_codec = "opus";
    uint32_t max_size = 0;
    uint32_t max_fps = 0;
    uint32_t video_bit_rate = 0;
    uint32_t audio_bit_rate = 0;
    bool list_encoders = false;
    bool list_displays = false;
    bool list_cameras = false;
    bool list_camera_sizes = false;

    bool listing() const {
        return list_encoders || list_displays || list_cameras || list_camera_sizes;
    }
    // "localabstract:vistle_%08x" (or "localabstract:vistle" without scid).
    std::string SocketSpec() const;
    // The value of a key as received, if any.
    std::optional<std::string> Value(const std::string& key) const;
};

// True when the shell command is an app_process start of a class path
// (the first word sets CLASSPATH, the second is app_process).
bool IsServerCommandLine(const std::vector<std::string>& words);

// Parses the shell words of a server command line; false with the error the
// server prints.
bool ParseMirrorCommand(const std::vector<std::string>& words, MirrorCommand* command,
                        std::string* error);

}  // namespace devsim
