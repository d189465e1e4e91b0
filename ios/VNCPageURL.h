#pragma once

#include <string>

// What the VNC-mode form gives the web VNC client page.
struct VNCPageOptions {
    std::string host;
    std::string port;
    std::string password;  // empty: none
    bool autoConnect = false;
    bool viewOnly = false;
};

// The page on the app's own HTTP server, with the options in its query in
// the order host, port, password (when given), autoconnect, view_only
// (each "1" when on), percent-encoded.
std::string VNCPageURL(const VNCPageOptions& options);
