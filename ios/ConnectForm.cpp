/*
 * Reads the form the same way for a run and for a copied URL: text options only when non-empty,
 * switches only when on, texts before switches in form order.
 */
#include "ConnectForm.h"

bool asksToSwitchToVNCMode(const std::string& host, const std::string& port) {
    return host == "vnc" || port == "5900";
}

// Each setVistleOption call returns the new list and adds any refusal it finds to `refused`.
ClientOptionList connectOptionList(const ConnectFormValues& form, std::vector<RefusedOption>* refused) {
    ClientOptionList list = VistleClient::defaultVistleOptions();
    for (const auto& [key, text] : form.textOptions) {
        if (!text.empty()) list = VistleClient::setVistleOption(list, key, text, refused);
    }
    for (const auto& [key, on] : form.switches) {
        if (on) list = VistleClient::setVistleOption(list, key, "", refused);
    }
    return list;
}

URLSchemeForm urlSchemeFormOf(const ConnectFormValues& form) {
    URLSchemeForm url{form.host, form.port, {}};
    for (const auto& [key, text] : form.textOptions) {
        if (!text.empty()) url.items.emplace_back(key, text);
    }
    for (const auto& [key, on] : form.switches) {
        if (on) url.items.emplace_back(key, "true");
    }
    return url;
}
