// "shell:CMD" is a raw stream: standard output and standard error both go to
// the stream and the end of the command closes it. "shell,ARGS:CMD" with "v2"
// among the comma-separated ARGS speaks the shell protocol and ends with the
// exit status; other ARGS ("raw", "pty", "TERM=...") change nothing here.
#include "devsim/device_connection.h"
#include "devsim/services.h"
#include "devsim/shell_protocol.h"
#include "devsim/shell_script.h"

namespace devsim {

void RunShellService(DeviceConnection& connection, DeviceStream& stream, const std::string& name) {
    size_t colon = name.find(':');
    std::string args = name.substr(5, colon - 5);
    std::string command = name.substr(colon + 1);
    bool shell_protocol = false;
    size_t start = 0;
    while (start <= args.size()) {
        size_t comma = args.find(',', start);
        if (comma == std::string::npos) comma = args.size();
        if (args.compare(start, comma - start, "v2") == 0) shell_protocol = true;
        start = comma + 1;
    }
    DeviceContext& context = connection.context();
    context.log.Add(connection.id(), log_kind::kShell, command);

    ShellIo io;
    if (!shell_protocol) {
        io.read_stdin = [&](std::string* data) { return stream.Read(data); };
        io.write_stdout = [&](std::string_view data) { return stream.Write(data); };
        io.write_stderr = io.write_stdout;
        RunShellScript(command, context.shell, io);
        return;
    }
    ShellProtocolReader reader(stream, context.log, connection.id());
    io.read_stdin = [&](std::string* data) { return reader.ReadStdin(data); };
    io.write_stdout = [&](std::string_view data) {
        return stream.Write(EncodeShellPacket(kShellStdout, data));
    };
    io.write_stderr = [&](std::string_view data) {
        return stream.Write(EncodeShellPacket(kShellStderr, data));
    };
    int status = RunShellScript(command, context.shell, io);
    stream.Write(EncodeShellPacket(kShellExit, std::string(1, static_cast<char>(status))));
}

}  // namespace devsim
