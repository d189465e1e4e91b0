// Opening the sync connection on the selected device through the server.
#include "client/file_sync_client.h"

#include "client/adb_client.h"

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
}
