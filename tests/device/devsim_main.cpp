// vistle-devsim: a simulated Android device on 127.0.0.1 for end-to-end
// tests. Prints "listening on 127.0.0.1:<port>" once it listens and runs
// until SIGINT or SIGTERM.
#include <errno.h>
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <android-base/file.h>

extern "C" {
#include <libavutil/log.h>
}

#include "devsim/device_simulator.h"

namespace {

// Printed to stdout by --help and to stderr when getopt_long rejects an option.
constexpr char kUsage[] =
        "usage: vistle-devsim [OPTION]...\n"
        "Simulated Android device speaking adb over TCP on 127.0.0.1.\n"
        "\n"
        "  --port=N                 port to listen on (default 0: any free port)\n"
        "  --serial=S               ro.serialno (default devsim0001)\n"
        "  --product=P              ro.product.name in the banner (default devsim_product)\n"
        "  --model=M                ro.product.model in the banner (default Devsim)\n"
        "  --device=D               ro.product.device in the banner (default devsim)\n"
        "  --system-type=T          first banner field (default device)\n"
        "  --features=A,B,...       feature list in the banner (default shell_v2,cmd)\n"
        "  --max-payload=N          maximum payload announced and accepted (default 0x100000)\n"
        "  --version=N              protocol version announced (default 0x01000001)\n"
        "  --auth=none|key          none: answer CNXN at once; key: require a signature by\n"
        "                           a trusted key (AUTH tokens)\n"
        "  --offered-key=never|at-once|after-delay\n"
        "                           what to do with a public key the host offers\n"
        "  --offered-key-delay-ms=N delay for after-delay (default 1000)\n"
        "  --tls                    ask for TLS (STLS); the client certificate must be a\n"
        "                           trusted key\n"
        "  --trusted-key=FILE       trust the public key in FILE (adbkey.pub form); repeatable\n"
        "  --prop=KEY=VALUE         a getprop value; repeatable\n"
        "  --command='CMD=>OUT[=>EXIT]'\n"
        "                           scripted shell command: prints OUT (\\n, \\t, \\\\ escapes)\n"
        "                           and exits with EXIT (default 0); CMD ending in * is a\n"
        "                           prefix; repeatable\n"
        "  --close-after=N          close a connection when its Nth packet arrives\n"
        "  --stall-after=N          stop reading a connection after its Nth packet\n"
        "  --malformed-after=N      send one header with a wrong magic before acting on the\n"
        "                           Nth packet\n"
        "  --disappear-after=N      go away (listener and connections) at the Nth packet\n"
        "  --reappear-after-ms=N    ... and listen again on the same port after N ms\n"
        "  --hostile=flood-writes|zero-max-payload|not-adb\n"
        "                           break the protocol: send on every stream without waiting\n"
        "                           for OKAY; announce a maximum payload of 0; or accept TCP\n"
        "                           and hang up at the host's first packet without a word\n"
        "  --pairing-code=CODE      also serve wireless pairing with this code; a host key\n"
        "                           received in a pairing becomes trusted\n"
        "  --pairing-guid=GUID      device GUID sent to a paired host (default adb-TEST-guid)\n"
        "  --pairing-port=N         port of the pairing server (default 0: any free port)\n"
        "  --refuse-service=PREFIX  refuse streams to services whose name starts with PREFIX\n"
        "                           (e.g. reverse:); repeatable\n"
        "  --mirror                 run the mirroring server when the host pushes it and\n"
        "                           starts it through the shell\n"
        "  --mirror-screen=WxH      the screen the server shows (default 360x800)\n"
        "  --mirror-fps=N           frames per second (default 30; the host may ask for less)\n"
        "  --mirror-frames=N        frames sent before the video goes quiet (default 0: no\n"
        "                           limit)\n"
        "  --mirror-name=NAME       device name sent to the host (default: the model)\n"
        "  --mirror-video=normal|disabled|error\n"
        "  --mirror-audio=normal|disabled|error\n"
        "                           answer a media stream normally, or with codec id 0\n"
        "                           (disabled) or 1 (configuration error)\n"
        "  --mirror-server-file=FILE\n"
        "                           the bytes the pushed server must hold (default: the\n"
        "                           stand-in file of the build)\n"
        "  --mirror-no-forward-accept\n"
        "                           never accept the host's forward-tunnel streams\n"
        "  --mirror-exit-early      the server command ends at once with status 1\n"
        "  --mirror-ignore-shutdown[=MS]\n"
        "                           keep running after the host closed the sockets (for MS\n"
        "                           milliseconds; default until the device stops)\n"
        "  --mirror-close-video-after=N\n"
        "                           close the video stream after N frames\n"
        "  --log=FILE               write the log of received packets and requests to FILE\n"
        "                           (- for standard output)\n"
        "  --help                   show this help\n";

// Base 0 lets strtoll accept decimal, 0x hex and leading-0 octal, so --max-payload=0x100000 works
// and "010" reads as 8. The whole text must be a number within [min, max]; empty text, trailing
// characters and out-of-range values (errno set) fail.
bool ParseNumber(const char* text, long long min, long long max, long long* value) {
    char* end = nullptr;
    errno = 0;
    long long number = strtoll(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || number < min || number > max) return false;
    *value = number;
    return true;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits CMD=>OUT[=>EXIT]: the first => ends the command, and the last => in the rest starts the
// exit code. Example: 'ls=>a=>b=>3' gives command 'ls', output 'a=>b' and exit 3. Output that
// contains => must therefore end with an explicit exit code, or the text after its last => is read
// as one and refused.
bool ParseCommand(const std::string& text, devsim::ScriptedCommand* command) {
    size_t arrow = text.find("=>");
    // An empty command is refused.
    if (arrow == std::string::npos || arrow == 0) return false;
    command->command = text.substr(0, arrow);
    std::string rest = text.substr(arrow + 2);
    size_t second = rest.rfind("=>");
    if (second != std::string::npos) {
        long long code;
        if (!ParseNumber(rest.substr(second + 2).c_str(), 0, 255, &code)) return false;
        command->exit_code = static_cast<int>(code);
        rest.resize(second);
    }
    command->stdout_text = Unescape(rest);
    return true;
}

// Prints the message and returns 2, the same exit status as an unrecognised option.
int Fail(const std::string& message) {
    fprintf(stderr, "vistle-devsim: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Codes start at 1000, above any character value, so they cannot collide with short-option
    // returns. The empty short-option string below accepts long options only.
    enum {
        kPort = 1000, kSerial, kProduct, kModel, kDevice, kSystemType, kFeatures, kMaxPayload,
        kVersion, kAuth, kOfferedKey, kOfferedKeyDelay, kTls, kTrustedKey, kProp, kCommand,
        kCloseAfter, kStallAfter, kMalformedAfter, kDisappearAfter, kReappearAfter, kHostile,
        kLog, kHelp,
        kPairingCode, kPairingGuid, kPairingPort, kRefuseService, kMirror, kMirrorScreen,
        kMirrorFps, kMirrorFrames, kMirrorName, kMirrorVideo, kMirrorAudio, kMirrorServerFile,
        kMirrorNoForwardAccept, kMirrorExitEarly, kMirrorIgnoreShutdown, kMirrorCloseVideoAfter,
    };
    static const option kOptions[] = {
            {"port", required_argument, nullptr, kPort},
            {"serial", required_argument, nullptr, kSerial},
            {"product", required_argument, nullptr, kProduct},
            {"model", required_argument, nullptr, kModel},
            {"device", required_argument, nullptr, kDevice},
            {"system-type", required_argument, nullptr, kSystemType},
            {"features", required_argument, nullptr, kFeatures},
            {"max-payload", required_argument, nullptr, kMaxPayload},
            {"version", required_argument, nullptr, kVersion},
            {"auth", required_argument, nullptr, kAuth},
            {"offered-key", required_argument, nullptr, kOfferedKey},
            {"offered-key-delay-ms", required_argument, nullptr, kOfferedKeyDelay},
            {"tls", no_argument, nullptr, kTls},
            {"trusted-key", required_argument, nullptr, kTrustedKey},
            {"prop", required_argument, nullptr, kProp},
            {"command", required_argument, nullptr, kCommand},
            {"close-after", required_argument, nullptr, kCloseAfter},
            {"stall-after", required_argument, nullptr, kStallAfter},
            {"malformed-after", required_argument, nullptr, kMalformedAfter},
            {"disappear-after", required_argument, nullptr, kDisappearAfter},
            {"reappear-after-ms", required_argument, nullptr, kReappearAfter},
            {"hostile", required_argument, nullptr, kHostile},
            {"log", required_argument, nullptr, kLog},
            {"pairing-code", required_argument, nullptr, kPairingCode},
            {"pairing-guid", required_argument, nullptr, kPairingGuid},
            {"pairing-port", required_argument, nullptr, kPairingPort},
            {"refuse-service", required_argument, nullptr, kRefuseService},
            {"mirror", no_argument, nullptr, kMirror},
            {"mirror-screen", required_argument, nullptr, kMirrorScreen},
            {"mirror-fps", required_argument, nullptr, kMirrorFps},
            {"mirror-frames", required_argument, nullptr, kMirrorFrames},
            {"mirror-name", required_argument, nullptr, kMirrorName},
            {"mirror-video", required_argument, nullptr, kMirrorVideo},
            {"mirror-audio", required_argument, nullptr, kMirrorAudio},
            {"mirror-server-file", required_argument, nullptr, kMirrorServerFile},
            {"mirror-no-forward-accept", no_argument, nullptr, kMirrorNoForwardAccept},
            {"mirror-exit-early", no_argument, nullptr, kMirrorExitEarly},
            {"mirror-ignore-shutdown", optional_argument, nullptr, kMirrorIgnoreShutdown},
            {"mirror-close-video-after", required_argument, nullptr, kMirrorCloseVideoAfter},
            {"help", no_argument, nullptr, kHelp},
            {nullptr, 0, nullptr, 0},
    };

    devsim::DeviceOptions options;
    std::string log_path;
    int opt;
    while ((opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        // optarg is null for options without an argument and for --mirror-ignore-shutdown given
        // without =MS.
        std::string value = optarg ? optarg : "";
        long long number = 0;
        // Parses the current value into number within [min, max]; each case checks the result
        // before using number.
        auto number_in = [&](long long min, long long max) {
            return ParseNumber(value.c_str(), min, max, &number);
        };
        switch (opt) {
            case kPort:
                if (!number_in(0, 65535)) return Fail("bad --port: " + value);
                options.port = static_cast<uint16_t>(number);
                break;
            case kSerial: options.serial = value; break;
            case kProduct: options.product = value; break;
            case kModel: options.model = value; break;
            case kDevice: options.device = value; break;
            case kSystemType: options.system_type = value; break;
            // Replaces the whole feature list. Empty items are skipped, so 'a,,b' gives a and b,
            // and an empty value leaves no features.
            case kFeatures: {
                options.features.clear();
                size_t start = 0;
                while (start < value.size()) {
                    size_t comma = value.find(',', start);
                    if (comma == std::string::npos) comma = value.size();
                    if (comma > start) options.features.push_back(value.substr(start, comma - start));
                    start = comma + 1;
                }
                break;
            }
            case kMaxPayload:
                // Zero is outside the accepted range here.
                if (!number_in(1, 0xffffffffLL)) return Fail("bad --max-payload: " + value);
                options.max_payload = static_cast<uint32_t>(number);
                break;
            case kVersion:
                if (!number_in(0, 0xffffffffLL)) return Fail("bad --version: " + value);
                options.version = static_cast<uint32_t>(number);
                break;
            case kAuth:
                if (value == "none") options.auth = devsim::AuthPolicy::kNone;
                else if (value == "key") options.auth = devsim::AuthPolicy::kRequireKey;
                else return Fail("bad --auth: " + value);
                break;
            case kOfferedKey:
                if (value == "never") options.offered_key = devsim::OfferedKeyPolicy::kNever;
                else if (value == "at-once") options.offered_key = devsim::OfferedKeyPolicy::kAtOnce;
                else if (value == "after-delay") options.offered_key = devsim::OfferedKeyPolicy::kAfterDelay;
                else return Fail("bad --offered-key: " + value);
                break;
            case kOfferedKeyDelay:
                // Accepts up to 86400000 ms, which is one day.
                if (!number_in(0, 86400000)) return Fail("bad --offered-key-delay-ms: " + value);
                options.offered_key_delay = std::chrono::milliseconds(number);
                break;
            case kTls: options.tls = true; break;
            // Each occurrence appends another key, given as the file's full text.
            case kTrustedKey: {
                std::string text;
                if (!android::base::ReadFileToString(value, &text)) {
                    return Fail("cannot read " + value);
                }
                options.trusted_keys.push_back(text);
                break;
            }
            case kProp: {
                size_t equals = value.find('=');
                // Splits at the first =, so the value may itself contain =; a repeated key keeps
                // the last value. An empty key is refused.
                if (equals == std::string::npos || equals == 0) return Fail("bad --prop: " + value);
                options.properties[value.substr(0, equals)] = value.substr(equals + 1);
                break;
            }
            case kCommand: {
                devsim::ScriptedCommand command;
                if (!ParseCommand(value, &command)) return Fail("bad --command: " + value);
                options.shell_commands.push_back(command);
                break;
            }
            case kCloseAfter:
            case kStallAfter:
            case kMalformedAfter:
            case kDisappearAfter:
            case kReappearAfter: {
                // Packet counts start at 1; only the reappear delay may be 0.
                if (!number_in(opt == kReappearAfter ? 0 : 1, 1000000000)) {
                    return Fail("bad number: " + value);
                }
                int n = static_cast<int>(number);
                devsim::FaultOptions& faults = options.faults;
                (opt == kCloseAfter       ? faults.close_after_packets
                 : opt == kStallAfter     ? faults.stall_after_packets
                 : opt == kMalformedAfter ? faults.malformed_header_after_packets
                 : opt == kDisappearAfter ? faults.disappear_after_packets
                                          : faults.reappear_after_ms) = n;
                break;
            }
            case kHostile:
                if (value == "flood-writes") options.faults.hostile = devsim::HostileMode::kFloodWrites;
                else if (value == "zero-max-payload") options.faults.hostile = devsim::HostileMode::kZeroMaxPayload;
                else if (value == "not-adb") options.faults.hostile = devsim::HostileMode::kNotAdb;
                else return Fail("bad --hostile: " + value);
                break;
            case kLog: log_path = value; break;
            case kPairingCode:
                // Giving a code is what turns pairing on; an empty code is refused.
                if (value.empty()) return Fail("bad --pairing-code: empty");
                options.pairing.enabled = true;
                options.pairing.code = value;
                break;
            case kPairingGuid: options.pairing.guid = value; break;
            case kPairingPort:
                if (!number_in(0, 65535)) return Fail("bad --pairing-port: " + value);
                options.pairing.port = static_cast<uint16_t>(number);
                break;
            case kRefuseService:
                if (value.empty()) return Fail("bad --refuse-service: empty");
                options.refused_services.push_back(value);
                break;
            case kMirror: options.mirror.enabled = true; break;
            case kMirrorScreen: {
                unsigned width = 0, height = 0;
                char extra = 0;
                // %c catches trailing text: '360x800' converts 2 fields, while '360x800p' converts
                // 3 and is refused. Both sides must lie between 8 and 8192.
                if (sscanf(value.c_str(), "%ux%u%c", &width, &height, &extra) != 2 ||
                    width < 8 || height < 8 || width > 8192 || height > 8192) {
                    return Fail("bad --mirror-screen: " + value);
                }
                options.mirror.screen_width = static_cast<uint16_t>(width);
                options.mirror.screen_height = static_cast<uint16_t>(height);
                break;
            }
            case kMirrorFps:
                if (!number_in(1, 240)) return Fail("bad --mirror-fps: " + value);
                options.mirror.fps = static_cast<uint16_t>(number);
                break;
            case kMirrorFrames:
                if (!number_in(0, 0xffffffffLL)) return Fail("bad --mirror-frames: " + value);
                options.mirror.frame_count = static_cast<uint32_t>(number);
                break;
            case kMirrorName: options.mirror.device_name = value; break;
            case kMirrorVideo:
            case kMirrorAudio: {
                devsim::StreamAnswer answer;
                if (value == "normal") answer = devsim::StreamAnswer::kNormal;
                else if (value == "disabled") answer = devsim::StreamAnswer::kDisabled;
                else if (value == "error") answer = devsim::StreamAnswer::kError;
                else return Fail("bad answer: " + value);
                (opt == kMirrorVideo ? options.mirror.video_answer : options.mirror.audio_answer) =
                        answer;
                break;
            }
            case kMirrorServerFile:
                // The whole file is read; an empty file is refused.
                if (!android::base::ReadFileToString(value, &options.mirror.server_file) ||
                    options.mirror.server_file.empty()) {
                    return Fail("cannot read " + value + " (or it is empty)");
                }
                break;
            case kMirrorNoForwardAccept: options.mirror.never_accept_forward = true; break;
            case kMirrorExitEarly: options.mirror.exit_early = true; break;
            case kMirrorIgnoreShutdown:
                options.mirror.ignore_shutdown = true;
                // MS is parsed only when given as =MS; without it, only ignore_shutdown is set.
                if (optarg) {
                    if (!number_in(0, 86400000)) return Fail("bad --mirror-ignore-shutdown: " + value);
                    options.mirror.linger_after_shutdown_ms = static_cast<int>(number);
                }
                break;
            case kMirrorCloseVideoAfter:
                if (!number_in(0, 1000000000)) return Fail("bad --mirror-close-video-after: " + value);
                options.mirror.close_video_after_frames = static_cast<int>(number);
                break;
            case kHelp:
                fputs(kUsage, stdout);
                return 0;
            // getopt_long returns '?' for an unknown option or a missing argument, after printing
            // its own message.
            default:
                fputs(kUsage, stderr);
                return 2;
        }
    }
    // getopt_long moves non-option arguments to the end, so any left from optind on are rejected.
    if (optind < argc) return Fail(std::string("unexpected argument: ") + argv[optind]);

    FILE* log_file = nullptr;
    if (log_path == "-") {
        log_file = stdout;
    } else if (!log_path.empty()) {
        // The "e" mode flag sets close-on-exec on the log file (a glibc extension).
        log_file = fopen(log_path.c_str(), "we");
        if (!log_file) return Fail("cannot open " + log_path);
    }

    // Block the stop signals before any thread starts, so that only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a peer that has closed then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    // The encoders' statistics would drown the program's own output.
    av_log_set_level(AV_LOG_WARNING);
    devsim::DeviceSimulator device(options);
    if (log_file) {
        // Each entry is flushed at once, so the log can be read while the device runs.
        device.log().SetSink([log_file](const devsim::LogEntry& entry) {
            fprintf(log_file, "%s\n", entry.ToLine().c_str());
            fflush(log_file);
        });
    }
    std::string error;
    if (!device.Start(&error)) return Fail(error);
    // Tests read this line to learn the port, which is why stdout is flushed right after.
    printf("listening on 127.0.0.1:%u\n", device.port());
    if (options.pairing.enabled) printf("pairing on 127.0.0.1:%u\n", device.pairing_port());
    fflush(stdout);

    int signal_number = 0;
    // Waits until SIGINT or SIGTERM; since both are blocked in every thread, they are delivered
    // here rather than to a handler.
    sigwait(&stop_signals, &signal_number);
    device.Stop();
    // stdout is left open when the log went there.
    if (log_file && log_file != stdout) fclose(log_file);
    return 0;
}
