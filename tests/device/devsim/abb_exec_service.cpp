// "abb_exec:SERVICE\0ARG\0...": a raw stream to one of the device's binder
// services, its words separated by NUL bytes. This device has "package" (the
// package manager) and "settings". Only a device that announces the feature
// "abb_exec" answers; others close the stream at once.
#include <algorithm>

#include "devsim/device_connection.h"
#include "devsim/package_manager.h"
#include "devsim/services.h"
#include "devsim/shell_script.h"

namespace devsim {

void RunAbbExecService(DeviceConnection& connection, DeviceStream& stream,
                       const std::string& name) {
    DeviceContext& context = connection.context();
    std::vector<std::string> words;
    std::string request = name.substr(9);
    size_t start = 0;
    for (;;) {
        size_t nul = request.find('\0', start);
        words.push_back(request.substr(start, nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    context.log.Add(connection.id(), log_kind::kAbbExec, text);

    const std::vector<std::string>& features = context.options.features;
    if (std::find(features.begin(), features.end(), "abb_exec") == features.end()) {
        context.log.Add(connection.id(), log_kind::kError, "abb_exec without the feature");
        return;
    }

    ShellIo io;
    io.read_stdin = [&](std::string* data) { return stream.Read(data); };
    io.write_stdout = [&](std::string_view data) { return stream.Write(data); };
    io.write_stderr = io.write_stdout;
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (words[0] == "package") {
        context.packages.Run("abb_exec", args, io, &context.files);
    } else if (words[0] == "settings") {
        context.packages.RunSettings(args, io);
    } else {
        io.write_stdout("abb: no such service: " + words[0] + "\n");
    }
}

}  // namespace devsim
