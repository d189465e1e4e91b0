// The per-transport key queue over a fixed set of two loaded keys. This
// executable supplies the key snapshot itself.

#include <memory>

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "adb/client/auth.h"
#include "adb/transport.h"

namespace {

// Only the identity of each key matters, so an empty RSA object is enough; RSA_free is the
// shared_ptr's deleter.
std::shared_ptr<RSA> MakeKey() {
    return std::shared_ptr<RSA>(RSA_new(), RSA_free);
}

std::shared_ptr<RSA>& key1() {
    // Allocated with new and never deleted, so every call returns the same object and pointer
    // comparisons hold for the whole process.
    static auto* k = new std::shared_ptr<RSA>(MakeKey());
    return *k;
}

std::shared_ptr<RSA>& key2() {
    static auto* k = new std::shared_ptr<RSA>(MakeKey());
    return *k;
}

int snapshots_taken = 0;

}  // namespace

// Each call counts as one snapshot, which lets the tests tell when a transport loads a fresh key
// list.
std::deque<std::shared_ptr<RSA>> adb_auth_get_private_keys() {
    ++snapshots_taken;
    return {key1(), key2()};
}

TEST(KeyQueue, YieldsEveryKeyThenNoneTwiceThenStartsAgain) {
    atransport t(nullptr, kCsOffline);
    EXPECT_EQ(nullptr, t.CurrentAuthKey());

    EXPECT_EQ(key1(), t.AdvanceAuthKey());
    EXPECT_EQ(key1(), t.CurrentAuthKey());
    EXPECT_EQ(key2(), t.AdvanceAuthKey());
    EXPECT_EQ(nullptr, t.AdvanceAuthKey());  // the closing entry
    EXPECT_EQ(nullptr, t.AdvanceAuthKey());  // the exhausted queue
    // key1, key2, the closing null and the exhausted null all come from one snapshot; only the
    // next advance loads a new one, and it starts again at key1.
    EXPECT_EQ(1, snapshots_taken);
    EXPECT_EQ(key1(), t.AdvanceAuthKey());
    EXPECT_EQ(2, snapshots_taken);
}

TEST(KeyQueue, ForgetStartsAgainFromTheFirstKey) {
    atransport t(nullptr, kCsOffline);
    EXPECT_EQ(key1(), t.AdvanceAuthKey());
    EXPECT_EQ(key2(), t.AdvanceAuthKey());
    t.ForgetAuthKeys();
    EXPECT_EQ(nullptr, t.CurrentAuthKey());
    EXPECT_EQ(key1(), t.AdvanceAuthKey());
}

TEST(KeyQueue, EachTransportHasItsOwnQueue) {
    atransport a(nullptr, kCsOffline);
    atransport b(nullptr, kCsOffline);
    EXPECT_EQ(key1(), a.AdvanceAuthKey());
    EXPECT_EQ(key2(), a.AdvanceAuthKey());
    // b starts its own queue at key1 while a stays at key2.
    EXPECT_EQ(key1(), b.AdvanceAuthKey());
    EXPECT_EQ(key2(), a.CurrentAuthKey());
}
