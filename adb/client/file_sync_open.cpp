// Opening the sync connection on the selected device through the server.
#include "client/file_sync_client.h"

#include <sys/socket.h>

#include "client/adb_client.h"

namespace {

constexpr int kSyncSendBuffer = 4 << 20;

}  // namespace

SyncConnection::SyncConnection() : SyncConnection(android::base::unique_fd(), FeatureList()) {
    std::string error;
    std::optional<FeatureList> device_features = adb_server_features(&error);
    if (!device_features) {
        Error("failed to get feature set: %s", error.c_str());
        return;
    }
    features = std::move(*device_features);
    ComputeFeatureFlags();

    int stream = adb_connect("sync:", &error);
    if (stream < 0) {
        Error("connect failed: %s", error.c_str());
        return;
    }
    fd.reset(stream);
    // The server takes a packet's worth of data from the stream only after
    // the device acknowledged the previous one; a send buffer of several
    // packets keeps a whole one waiting by then (the default one, sized by
    // the server's small receive window, often holds less).
    int buffer_size = kSyncSendBuffer;
    setsockopt(stream, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof(buffer_size));
}
