#pragma once

#include <cstdint>
#include <string>

#include "HTTPServer/HTTPServer.h"

// How VNC mode's screen sets up its HTTP server.

inline constexpr uint16_t kVNCHTTPPort = 25900;
// The bundle folder that holds the web VNC client (vnc.html, its scripts and
// images); the server's document root, so nothing else of the bundle is served.
inline constexpr char kVNCWebFolder[] = "vnc-web";
inline constexpr char kVNCBonjourType[] = "_http._tcp.";
// User-defaults switch (off when missing): serve on every interface and
// announce over Bonjour, instead of serving the app's own web view only.
inline constexpr char kVNCServeOnNetworkKey[] = "VNCServeOnNetwork";

// Headers the app adds to every file response: scripts and SVG images need
// their types for the browser to use them; other files get none.
httpserver::HTTPHeaders VNCFileResponseHeaders(const std::string& filePath);

// Port, document root, Bonjour type, interfaces and the file headers.
void configureVNCHTTPServer(httpserver::HTTPServer& server, const std::string& bundlePath, bool serveOnNetwork);
