// "exec:CMD": a raw stream in both directions; only standard output goes to
// the host, and the end of the command closes the stream.
#include "devsim/device_connection.h"
#include "devsim/services.h"
#include "devsim/shell_script.h"

namespace devsim {

void RunExecService(DeviceConnection& connection, DeviceStream& stream, const std::string& name) {
    std::string command = name.substr(5);
    DeviceContext& context = connection.context();
    context.log.Add(connection.id(), log_kind::kExec, command);
    ShellIo io;
    io.read_stdin = [&](std::string* data) { return stream.Read(data); };
    io.write_stdout = [&](std::string_view data) { return stream.Write(data); };
    io.write_stderr = [](std::string_view) { return true; };
    RunShellScript(command, context.shell, io);
}

}  // namespace devsim
