/*
 * Builds the client page's URL on the loopback address and the app's HTTP port. Host and port go
 * in even when empty, and a URL that cannot be written yields an empty string.
 */
#include "VNCPageURL.h"

#include "Foundation/URL.h"
#include "VNCWebServer.h"

std::string VNCPageURL(const VNCPageOptions& options) {
    foundation::URLComponents components;
    components.scheme = "http";
    components.host = "127.0.0.1";
    components.port = kVNCHTTPPort;
    components.path = "/vnc.html";
    std::vector<foundation::URLQueryItem> items = {{"host", options.host}, {"port", options.port}};
    if (!options.password.empty()) items.push_back({"password", options.password});
    if (options.autoConnect) items.push_back({"autoconnect", "1"});
    if (options.viewOnly) items.push_back({"view_only", "1"});
    components.queryItems = items;
    // Every part is fixed but the query, which always encodes.
    return components.string().value_or("");
}
