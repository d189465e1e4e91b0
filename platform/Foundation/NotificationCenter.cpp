/*
 * Keeps observers as shared entries in a vector under one mutex. post copies the matching entries
 * under the lock and calls them after releasing it, and the copies keep each entry alive even if
 * it is removed meanwhile. The removed flag lets such a post skip entries that were removed after
 * it copied them.
 */
#include "Foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace foundation {

struct NotificationCenter::Entry {
    ObserverId id;
    std::string name;
    const void* sender;
    Observer observer;
    // Atomic because removeObserver sets it under the mutex while post reads it with no lock.
    std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // outlives every thread
    return *center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name, const void* sender,
                                                               Observer observer) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->sender = sender;
    entry->observer = std::move(observer);
    std::lock_guard<std::mutex> lock(mutex_);
    entry->id = next_id_++;
    entries_.push_back(entry);
    return entry->id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry->id == id; });
    if (it != entries_.end()) {
        (*it)->removed = true;
        entries_.erase(it);
    }
}

void NotificationCenter::post(const std::string& name, const void* sender, UserInfo userInfo) {
    Notification notification{name, sender, std::move(userInfo)};
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : entries_) {
            // A null sender on the entry matches any poster; otherwise the two pointers must be
            // equal.
            if (entry->name == name && (entry->sender == nullptr || entry->sender == sender)) {
                matching.push_back(entry);
            }
        }
    }
    for (const auto& entry : matching) {
        // Checked right before each call, so an observer removed by an earlier observer of this
        // same post is skipped.
        if (!entry->removed) {
            entry->observer(notification);
        }
    }
}

}  // namespace foundation
