/*
 * Announces one DNS-SD service through the avahi daemon. publish creates a threaded poll and a
 * client; once the client reports it is running, addService creates an entry group and adds the
 * service to it, and the group callback renames and re-adds it when another host holds the name.
 * After the poll starts, name_ and group_ are used on the poll thread by the callbacks. The
 * destructor stops that thread before freeing the client, so no callback runs while the objects
 * are freed.
 */
#include "HTTPServer/BonjourPublisher.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include "Foundation/Log.h"

namespace httpserver {

// Avahi calls these on its poll thread (and once from avahi_client_new).
struct BonjourPublisher::Callbacks {
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self) {
        auto* publisher = static_cast<BonjourPublisher*>(self);
        if (state == AVAHI_CLIENT_S_RUNNING) {
            publisher->addService(client);
        } else if (state == AVAHI_CLIENT_FAILURE) {
            foundation::Log("-> Bonjour: the avahi daemon went away: %s", avahi_strerror(avahi_client_errno(client)));
        } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
            // The group is emptied here; when the client is running again, addService finds it
            // empty and adds the service anew.
            if (publisher->group_) avahi_entry_group_reset(publisher->group_);
        }
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        auto* publisher = static_cast<BonjourPublisher*>(self);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // The library returns a new string with an altered name; it is copied into name_ and
            // freed with avahi_free, and later adds keep that name.
            char* other = avahi_alternative_service_name(publisher->name_.c_str());
            publisher->name_ = other;
            avahi_free(other);
            foundation::Log("-> Bonjour: name taken, announcing as \"%s\"", publisher->name_.c_str());
            avahi_entry_group_reset(group);
            publisher->addService(avahi_entry_group_get_client(group));
        } else if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            foundation::Log("-> Bonjour: announced \"%s\" (%s) on port %u", publisher->name_.c_str(),
                            publisher->type_.c_str(), publisher->port_);
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            foundation::Log("-> Bonjour: announcing failed: %s",
                            avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        }
    }
};

BonjourPublisher::~BonjourPublisher() {
    // The poll thread stops first, so no callback touches this object while the client and its
    // group are freed; the poll itself is freed last.
    if (poll_) avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);  // withdraws the service with its group
    if (poll_) avahi_threaded_poll_free(poll_);
}

bool BonjourPublisher::publish(const std::string& type, uint16_t port, std::string* error) {
    type_ = type;
    // Example: "_http._tcp." becomes "_http._tcp".
    if (!type_.empty() && type_.back() == '.') type_.pop_back();
    port_ = port;
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
        *error = "out of memory";
        return false;
    }
    int code = 0;
    // `this` is the callback's user data, so the publisher must outlive the client; type_ and
    // port_ are set before this call because the callback may already use them from here.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &Callbacks::clientChanged, this,
                               &code);
    if (!client_) {
        *error = avahi_strerror(code);
        return false;
    }
    // On a failure here poll_ and client_ stay set, and the destructor frees them.
    if (avahi_threaded_poll_start(poll_) < 0) {
        *error = "cannot start the avahi thread";
        return false;
    }
    return true;
}

void BonjourPublisher::addService(AvahiClient* client) {
    // The name is chosen once; after a collision name_ holds the alternative, and "vistle" is used
    // when the daemon gives no host name.
    if (name_.empty()) {
        const char* host = avahi_client_get_host_name(client);
        name_ = host ? host : "vistle";
    }
    if (!group_) {
        group_ = avahi_entry_group_new(client, &Callbacks::groupChanged, this);
        if (!group_) {
            foundation::Log("-> Bonjour: %s", avahi_strerror(avahi_client_errno(client)));
            return;
        }
    }
    // A non-empty group already holds the service, so a repeated running state does not add it
    // twice.
    if (!avahi_entry_group_is_empty(group_)) return;
    int code = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                             name_.c_str(), type_.c_str(), nullptr, nullptr, port_, nullptr);
    // The group is committed only after the add succeeded; a failure from either step is logged
    // with its code.
    if (code == 0) code = avahi_entry_group_commit(group_);
    if (code < 0) foundation::Log("-> Bonjour: cannot announce: %s", avahi_strerror(code));
}

}  // namespace httpserver
