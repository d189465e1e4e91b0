// The option list that becomes a mirroring run's argument vector.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "Foundation/Log.h"
#include "VistleClient.h"

using foundation::Log;

namespace {

// An empty value passes, because all_of is true on an empty range. Example: "4M" passes, while "4
// M" fails on the space.
bool isPlainValue(const std::string& value) {
    // Values end up as words of the device-side server's shell command line:
    // only characters without meaning to a shell pass.
    return std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == ':' || c == '-';
    });
}

// The entry sets `name`: "--name" alone or "--name=..." (never an entry that
// merely contains the name, such as another option's value).
bool entrySets(const std::string& entry, const std::string& name) {
    const std::string flag = "--" + name;
    // rfind at position 0 is a prefix test. The '=' in the searched text keeps "--max-fps-x" from
    // matching the name "max-fps".
    return entry == flag || entry.rfind(flag + "=", 0) == 0;
}

InterfaceIdiom currentIdiom() {
    // There is no device class here: a phone, unless VISTLE_IDIOM says "pad".
    const char* idiom = getenv("VISTLE_IDIOM");
    return idiom && std::string(idiom) == "pad" ? InterfaceIdiom::Pad : InterfaceIdiom::Phone;
}

}  // namespace

// Reads VISTLE_IDIOM on every call, so the list follows the variable's current value.
ClientOptionList VistleClient::defaultVistleOptions() {
    return defaultVistleOptions(currentIdiom());
}

ClientOptionList VistleClient::defaultVistleOptions(InterfaceIdiom idiom) {
    ClientOptionList options = {
            "--verbosity=debug", "--shortcut-mod=lctrl+rctrl", "--display-buffer=33",
            "--video-bit-rate=4M", "--audio-bit-rate=128K",    "--audio-buffer=60",
            "--no-audio",        "--max-fps=60",               "--print-fps",
    };
    // For Pad the list keeps the nine entries above; for Phone, "--fullscreen" is appended as a
    // tenth.
    if (idiom == InterfaceIdiom::Pad) {
        Log("Disabling fullscreen mode on iPadOS");
    } else {
        options.push_back("--fullscreen");
    }
    return options;
}

// Built once on the first call and shared by all callers. The names carry no dashes;
// setVistleOption adds them.
const std::vector<std::string>& VistleClient::availableOptions() {
    static const std::vector<std::string> names = {
            "max-size",     "video-encoder",   "video-bit-rate", "audio-bit-rate",
            "audio-buffer", "audio-codec",     "no-audio",       "disable-screensaver",
            "display-buffer", "force-adb-forward", "max-fps",    "power-off-on-close",
            "turn-screen-off", "show-touches", "stay-awake",     "display-id",
    };
    return names;
}

ClientOptionList VistleClient::setVistleOption(const ClientOptionList& list, const std::string& name,
                                               const std::string& value) {
    return setVistleOption(list, name, value, nullptr);
}

// Returns a new list and leaves the input untouched. "enable-audio" is not a listed name, so it is
// checked first: it only strips "--no-audio" and ignores its value. Without "--no-audio" present,
// it is dropped below as unsupported. Unknown names are not recorded in refused; only unsafe
// values are.
ClientOptionList VistleClient::setVistleOption(const ClientOptionList& list, const std::string& name,
                                               const std::string& value, std::vector<RefusedOption>* refused) {
    if (name == "enable-audio" && std::find(list.begin(), list.end(), "--no-audio") != list.end()) {
        ClientOptionList result;
        std::copy_if(list.begin(), list.end(), std::back_inserter(result),
                     [](const std::string& entry) { return entry != "--no-audio"; });
        return result;
    }
    const auto& names = availableOptions();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        Log("-> Not supported: %s", name.c_str());
        return list;
    }
    if (!isPlainValue(value)) {
        Log("-> Not supported: %s=%s", name.c_str(), value.c_str());
        if (refused) {
            refused->push_back({name, value});
        }
        return list;
    }
    ClientOptionList result;
    // Every earlier setting of the name is dropped, so the last value wins and moves to the end.
    // Example: a list with "--max-fps=60", given max-fps "30", ends with "--max-fps=30".
    std::copy_if(list.begin(), list.end(), std::back_inserter(result),
                 [&](const std::string& entry) { return !entrySets(entry, name); });
    // An empty value gives a bare switch: "no-audio" with "" becomes "--no-audio".
    result.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
    return result;
}

// Example: {"--a", "--b=1"} gives ("--a", "--b=1"), and an empty list gives "()".
std::string VistleClient::describeOptions(const ClientOptionList& list) {
    std::string text = "(";
    for (size_t i = 0; i < list.size(); ++i) {
        text += (i ? ", \"" : "\"") + list[i] + "\"";
    }
    return text + ")";
}

// "vistle" fills argv[0], and the reserve counts that extra word.
std::vector<std::string> VistleClient::argumentWords(const ClientOptionList& options) {
    std::vector<std::string> words;
    words.reserve(options.size() + 1);
    words.push_back("vistle");
    words.insert(words.end(), options.begin(), options.end());
    return words;
}

// Skips leading whitespace. Returns true for a first Y, y, T or t, or for an optional sign, any
// zeros, then a digit 1 to 9. " yes" and "+007" are true; "0", "-0" and "" are false.
bool readBoolValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    // strchr also matches the string's terminator, so the extra test keeps an embedded '\0' from
    // counting as true.
    if (i < text.size() && strchr("YyTt", text[i]) && text[i] != '\0') {
        return true;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    while (i < text.size() && text[i] == '0') {
        ++i;
    }
    return i < text.size() && text[i] >= '1' && text[i] <= '9';
}
