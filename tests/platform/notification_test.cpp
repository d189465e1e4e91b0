/*
 * Checks the notification center. Observers register for a name with an optional sender, where
 * nullptr matches any sender. post delivers synchronously on the posting thread, in the order
 * observers were added, with userInfo as a map of std::any values. Observers may remove observers
 * and post again during a delivery, and defaultCenter returns one shared instance.
 */
#include "Foundation/NotificationCenter.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/URL.h"

using foundation::Notification;
using foundation::NotificationCenter;

TEST(NotificationCenterTest, ObserversGetTheirNameAndSenderWithUserInfoOnThePostingThread) {
    NotificationCenter center;
    int sender_a = 0;
    int sender_b = 0;
    std::vector<std::string> calls;
    std::thread::id delivered_on;
    center.addObserver("VistleConnectWithSchemeNotification", nullptr, [&](const Notification& n) {
        delivered_on = std::this_thread::get_id();
        // any_cast to a const reference throws std::bad_any_cast if the value is not a URL, and
        // at() throws if the key is missing.
        const auto& url = std::any_cast<const foundation::URL&>(n.userInfo.at("URL"));
        calls.push_back("any sender: " + url.host());
    });
    center.addObserver("VistleConnectWithSchemeNotification", &sender_a,
                       [&](const Notification&) { calls.push_back("sender a only"); });
    center.addObserver("Other", nullptr, [&](const Notification&) { calls.push_back("other name"); });

    std::thread poster([&] {
        center.post("VistleConnectWithSchemeNotification", &sender_b,
                    {{"URL", *foundation::URL::parse("vistle2://10.0.0.5:5555")}});
    });
    std::thread::id poster_id = poster.get_id();
    poster.join();
    // Only the any-sender observer matches sender_b. The sender_a observer and the one for "Other"
    // stay silent.
    EXPECT_EQ(calls, (std::vector<std::string>{"any sender: 10.0.0.5"}));
    EXPECT_EQ(delivered_on, poster_id);

    calls.clear();
    center.post("VistleConnectWithSchemeNotification", &sender_a, {{"URL", *foundation::URL::parse("x://h")}});
    // Both observers of the name match sender_a, and they run in the order they were added.
    EXPECT_EQ(calls, (std::vector<std::string>{"any sender: h", "sender a only"}));
}

TEST(NotificationCenterTest, ObserversMayRemoveObserversAndPostDuringAPost) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // second is 0 until addObserver returns. The first observer reads it only during the post
    // below, when it already holds the real id.
    NotificationCenter::ObserverId second = 0;
    center.addObserver("n", nullptr, [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(second);
        center.post("nested");
    });
    second = center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back("second"); });
    center.addObserver("nested", nullptr, [&](const Notification&) { calls.push_back("nested"); });
    center.post("n");
    // "second" was removed during this same post and is skipped. The nested post ran to completion
    // inside the first observer.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "nested"}));
}

TEST(NotificationCenterTest, TheDefaultCenterIsOneForTheProcess) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
