/*
 * Sets up the VNC HTTP server from the constants in its header and supplies the per-file headers
 * it adds.
 */
#include "VNCWebServer.h"

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

httpserver::HTTPHeaders VNCFileResponseHeaders(const std::string& filePath) {
    // Suffixes are matched case-sensitively: "app.JS" and "data.json" get no type.
    if (endsWith(filePath, ".svg")) return {{"Content-Type", "image/svg+xml"}};
    if (endsWith(filePath, ".js")) return {{"Content-Type", "application/javascript"}};
    return {};
}

void configureVNCHTTPServer(httpserver::HTTPServer& server, const std::string& bundlePath, bool serveOnNetwork) {
    server.setBonjourType(kVNCBonjourType);
    server.setPort(kVNCHTTPPort);
    server.setDocumentRoot(bundlePath + "/" + kVNCWebFolder);
    // Listening on every interface and Bonjour publishing are switched together.
    server.setListensOnAllInterfaces(serveOnNetwork);
    server.setPublishesOverBonjour(serveOnNetwork);
    server.setFileHeaders(&VNCFileResponseHeaders);
}
