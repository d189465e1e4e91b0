#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

// Extra data of a notification, by key (such as "URL" -> a foundation::URL).
using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    const void* sender = nullptr;  // identity only, never dereferenced
    UserInfo userInfo;
};

// Broadcasts named notifications to observers. A post calls every matching
// observer synchronously on the posting thread, in the order they were added,
// with no lock held: observers may post, add and remove observers. An
// observer that wants the main thread hops there itself (performOnMain).
class NotificationCenter {
  public:
    using Observer = std::function<void(const Notification&)>;
    using ObserverId = uint64_t;

    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Observes `name` posted by `sender`, or by any sender when it is null.
    ObserverId addObserver(const std::string& name, const void* sender, Observer observer);

    // After this returns the observer is not called by any post that starts
    // later, nor by the rest of a post on this thread; a call already running
    // on another thread may still finish.
    void removeObserver(ObserverId id);

    void post(const std::string& name, const void* sender = nullptr, UserInfo userInfo = {});

  private:
    struct Entry;

    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    ObserverId next_id_ = 1;
};

}  // namespace foundation
