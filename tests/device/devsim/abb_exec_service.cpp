// "abb_exec:SERVICE\0ARG\0..." (a raw stream) and "abb:SERVICE\0ARG\0..."
// (the shell protocol, ending with an exit status): calls of the device's
// binder services, their words separated by NUL bytes. This device has
// "package" (the package manager) and "settings". Only a device that
// announces the feature ("abb_exec" or "abb") answers; others close the
// stream at once.
#include <algorithm>

#include "devsim/device_connection.h"
#include "devsim/package_manager.h"
#include "devsim/services.h"
#include "devsim/shell_protocol.h"
#include "devsim/shell_script.h"

namespace devsim {
namespace {

std::vector<std::string> SplitAtNul(const std::string& request) {
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        size_t nul = request.find('\0', start);
        words.push_back(request.substr(start, nul - start));
        if (nul == std::string::npos) return words;
        start = nul + 1;
    }
}

// Logs the call; false when the device does not announce the feature.
bool Accept(DeviceConnection& connection, const std::string& feature,
            const std::vector<std::string>& words) {
    DeviceContext& context = connection.context();
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    context.log.Add(connection.id(), log_kind::kAbbExec, text);
    const std::vector<std::string>& features = context.options.features;
    if (std::find(features.begin(), features.end(), feature) != features.end()) return true;
    context.log.Add(connection.id(), log_kind::kError, feature + " without the feature");
    return false;
}

int CallService(DeviceContext& context, const std::vector<std::string>& words, ShellIo& io) {
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (words[0] == "package") return context.packages.Run("abb_exec", args, io, &context.files);
    if (words[0] == "settings") return context.packages.RunSettings(args, io);
    io.write_stdout("abb: no such service: " + words[0] + "\n");
    return 1;
}

}  // namespace

void RunAbbExecService(DeviceConnection& connection, DeviceStream& stream,
                       const std::string& name) {
    std::vector<std::string> words = SplitAtNul(name.substr(9));
    if (!Accept(connection, "abb_exec", words)) return;
    ShellIo io;
    io.read_stdin = [&](std::string* data) { return stream.Read(data); };
    io.write_stdout = [&](std::string_view data) { return stream.Write(data); };
    io.write_stderr = io.write_stdout;
    CallService(connection.context(), words, io);
}

void RunAbbService(DeviceConnection& connection, DeviceStream& stream, const std::string& name) {
    std::vector<std::string> words = SplitAtNul(name.substr(4));
    if (!Accept(connection, "abb", words)) return;
    DeviceContext& context = connection.context();
    ShellProtocolReader reader(stream, context.log, connection.id());
    ShellIo io;
    io.read_stdin = [&](std::string* data) { return reader.ReadStdin(data); };
    io.write_stdout = [&](std::string_view data) {
        return stream.Write(EncodeShellPacket(kShellStdout, data));
    };
    io.write_stderr = [&](std::string_view data) {
        return stream.Write(EncodeShellPacket(kShellStderr, data));
    };
    int status = CallService(context, words, io);
    stream.Write(EncodeShellPacket(kShellExit, std::string(1, static_cast<char>(status))));
}

}  // namespace devsim
