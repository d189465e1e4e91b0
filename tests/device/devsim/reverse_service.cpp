// "reverse:" requests keep the connection's reverse tunnels. The device does
// not listen anywhere itself: a test (or a later device-side server) opens a
// stream through a tunnel with DeviceSimulator::OpenReverseStream.
//
// Answers, inside the stream: "OKAY" when done, or "FAIL" and a framed reason
// ("%04x" length, then the text); "list-forward" answers one framed text of
// "(reverse) DEVICE_SPEC HOST_SPEC\n" lines.
#include <stdio.h>

#include "devsim/device_connection.h"
#include "devsim/services.h"

namespace devsim {
namespace {

std::string Framed(const std::string& text) {
    char length[5];
    snprintf(length, sizeof(length), "%04x", static_cast<unsigned>(text.size() & 0xffff));
    return length + text;
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void RunReverseService(DeviceConnection& connection, DeviceStream& stream,
                       const std::string& name) {
    std::string request = name.substr(8);
    connection.context().log.Add(connection.id(), log_kind::kReverse, request);
    auto fail = [&](const std::string& reason) { stream.Write("FAIL" + Framed(reason)); };

    if (request == "list-forward") {
        std::string lines;
        for (const ReverseTunnel& tunnel : connection.Tunnels()) {
            lines += "(reverse) " + tunnel.device_spec + " " + tunnel.host_spec + "\n";
        }
        stream.Write(Framed(lines));
    } else if (request == "killforward-all") {
        connection.RemoveAllTunnels();
        stream.Write("OKAY");
    } else if (StartsWith(request, "killforward:")) {
        std::string spec = request.substr(12);
        std::vector<std::string> pieces = SplitAt(spec, ';');
        if (pieces.size() != 1 || spec.empty()) {
            fail("bad killforward: " + spec);
        } else if (!connection.RemoveTunnel(spec)) {
            fail("listener '" + spec + "' not found");
        } else {
            stream.Write("OKAY");
        }
    } else if (StartsWith(request, "forward:")) {
        std::string spec = request.substr(8);
        bool no_rebind = StartsWith(spec, "norebind:");
        if (no_rebind) spec = spec.substr(9);
        std::vector<std::string> pieces = SplitAt(spec, ';');
        std::string error;
        if (pieces.size() != 2 || pieces[0].empty() || pieces[1].empty() || pieces[1][0] == '*') {
            fail("bad forward: " + spec);
        } else if (!connection.AddTunnel({pieces[0], pieces[1]}, no_rebind, &error)) {
            fail(error);
        } else {
            stream.Write("OKAY");
        }
    } else {
        fail("unknown reverse request: " + request);
    }
}

}  // namespace devsim
