#pragma once

#include <cstdint>
#include <string>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace httpserver {

// Announces one service on the local network through the avahi daemon,
// under the host's name (renamed on a name collision), until destroyed.
class BonjourPublisher {
  public:
    BonjourPublisher() = default;
    ~BonjourPublisher();
    BonjourPublisher(const BonjourPublisher&) = delete;
    BonjourPublisher& operator=(const BonjourPublisher&) = delete;

    // `type` such as "_http._tcp." (the trailing dot is optional). Fails when
    // no daemon answers; later trouble (the daemon going away) is logged.
    bool publish(const std::string& type, uint16_t port, std::string* error);

  private:
    struct Callbacks;
    friend struct Callbacks;

    void addService(AvahiClient* client);

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;  // on the poll thread once started
    std::string type_;
    std::string name_;
    uint16_t port_ = 0;
};

}  // namespace httpserver
