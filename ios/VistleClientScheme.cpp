// Connecting from a "vistle2" URL:
//   vistle2://host[:port][?name=value(&name=value)...]
// where each item sets a mirroring option ("true" marks a switch).
#include <any>

#include "AppShell.h"
#include "Foundation/Log.h"
#include "VistleClient.h"

using foundation::Log;

void VistleClient::handleVistleURLScheme(const foundation::Notification& notification) {
    const foundation::URL* url = nullptr;
    auto entry = notification.userInfo.find("URL");
    if (entry != notification.userInfo.end()) {
        url = std::any_cast<foundation::URL>(&entry->second);
    }
    Log("-> URL Scheme: %s", url ? url->absoluteString().c_str() : "(null)");
    if (!url || url->scheme() != "vistle2") {
        Log("-> Invalid URL Scheme: URL is not supported");
        return;
    }
    setPendingScheme(*url);
    // Handed to an app that is active already: nothing else would start it,
    // and no activation is made up for it (the resume action would send
    // the device a key).
    if (app_active_) {
        checkStartScheme();
    }
}

std::optional<SchemeConnectRequest> VistleClient::connectRequestFromScheme(const foundation::URL& url) {
    SchemeConnectRequest request;
    request.host = url.host();
    if (request.host.empty()) {
        Log("[ERROR] No adb host found in scheme");
        return std::nullopt;
    }
    request.port = url.port() ? std::to_string(*url.port()) : "5555";
    request.options = defaultVistleOptions();
    for (const foundation::URLQueryItem& item : url.queryItems()) {
        std::string value = item.value.value_or("");
        request.options =
                setVistleOption(request.options, item.name, value == "true" ? "" : value, &request.refused);
        if (item.name == "show-nav-buttons") {
            request.showNavButtons = readBoolValue(value);
        } else if (item.name == "power-saving") {
            request.powerSaving = readBoolValue(value);
        }
    }
    return request;
}

void VistleClient::checkStartScheme() {
    std::optional<foundation::URL> url = pendingScheme();
    if (!url || !appHasKeyWindow()) {
        return;
    }
    setPendingScheme(std::nullopt);

    std::optional<SchemeConnectRequest> request = connectRequestFromScheme(*url);
    if (!request) {
        return;
    }
    if (request->showNavButtons) {
        setShouldAlwaysShowNavButtons(*request->showNavButtons);
    }
    if (request->powerSaving) {
        setEnablePowerSavingMode(*request->powerSaving);
    }
    Log("-> Vistle Options: %s", describeOptions(request->options).c_str());
    startWith(request->host, request->port, request->options, request->refused);
}
