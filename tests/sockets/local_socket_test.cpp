// Local sockets over socket pairs on a running event loop.

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "adb/packet.h"
#include "adb/socket.h"
#include "adb/transport.h"
#include "loop_helpers.h"

namespace {

// Builds a deterministic byte string so readers can compare exactly what arrived: byte i is 'a'
// plus (i*7) mod 26, so i=0 gives 'a', i=1 'h', and i=4 gives 28 mod 26 = 2, 'c'.
std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
    return data;
}

// A server end whose kernel send buffer is small, so that large writes are partial.
std::pair<unique_fd, unique_fd> make_small_buffer_pair() {
    auto pair = make_socket_pair();
    // The kernel may adjust the requested size, but it stays far below the 256 KiB and 1 MiB
    // blocks the tests enqueue, so the first write of such a block is partial.
    int size = 4096;
    setsockopt(pair.first.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(pair.second.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return pair;
}

// Ids come from a counter that only grows: the closed first socket leaves the table, yet the next
// socket still gets 2, not 1.
TEST(LocalSocket, IdsStartAtOneAndAreNeverReused) {
    EventLoopThread loop;
    auto [server1, client1] = make_socket_pair();
    auto [server2, client2] = make_socket_pair();

    // Every access to socket state goes through loop.run because that state belongs to the loop
    // thread.
    asocket* first = loop.run([&] { return make_local_socket(std::move(server1)); });
    EXPECT_EQ(1u, first->id);
    loop.run([&] { first->close(first); });

    asocket* second = loop.run([&] { return make_local_socket(std::move(server2)); });
    EXPECT_EQ(2u, second->id);
    EXPECT_EQ(nullptr, loop.run([] { return lookup_local_socket(1, 0); }));
    EXPECT_EQ(second, loop.run([] { return lookup_local_socket(2, 0); }));
    EXPECT_EQ(1u, loop.run([] { return local_socket_count(); }));
}

TEST(LocalSocket, LookupComparesThePeerIdUnlessItIsZero) {
    // Declared first: they must outlive the loop that may still reach them.
    FakePeer peer;
    EventLoopThread loop;
    auto [server, client] = make_socket_pair();
    peer.id = 77;
    asocket* s = loop.run([&] {
        asocket* local = make_local_socket(std::move(server));
        link_peers(local, &peer);
        return local;
    });

    // Peer id 0 matches whatever the peer is; 77 matches the linked FakePeer; 78 fails although
    // the local id is right; and a wrong local id fails even with 0.
    struct Case {
        unsigned id;
        unsigned peer_id;
        asocket* expected;
    } cases[] = {
            {s->id, 0, s},
            {s->id, 77, s},
            {s->id, 78, nullptr},
            {s->id + 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The streamed id and peer id label the row that failed.
        EXPECT_EQ(c.expected, loop.run([&] { return lookup_local_socket(c.id, c.peer_id); }))
                << c.id << "/" << c.peer_id;
    }
}

TEST(LocalSocket, EnqueueWritesAtOnceAndAnEmptyBlockIsAcknowledgedAtOnce) {
    EventLoopThread loop;
    auto [server, client] = make_socket_pair();
    asocket* s = loop.run([&] { return make_local_socket(std::move(server)); });

    // A result of 0 means the whole block went out at once; reading the 5 bytes at the client
    // confirms it reached the descriptor.
    EXPECT_EQ(0, loop.run([&] { return s->enqueue(s, block_of("hello")); }));
    EXPECT_EQ("hello", read_exactly(client.get(), 5));

    // An empty block is also answered with 0 and leaves nothing in the write queue.
    EXPECT_EQ(0, loop.run([&] { return s->enqueue(s, Block()); }));
    EXPECT_TRUE(loop.run([&] { return s->write_queue.empty(); }));
}

TEST(LocalSocket, PartialWriteQueuesTheRestAndReadiesThePeerOnceDrained) {
    // Declared first: they must outlive the loop that may still reach them.
    FakePeer peer;
    EventLoopThread loop;
    auto [server, client] = make_small_buffer_pair();
    asocket* s = loop.run([&] {
        asocket* local = make_local_socket(std::move(server));
        link_peers(local, &peer);
        return local;
    });

    // 1 << 20 is 1048576 bytes, far more than the small buffers take, so enqueue must keep a
    // remainder.
    const std::string data = pattern(1 << 20);
    // A result of 1 means part of the block is still queued and the peer has to wait for ready.
    EXPECT_EQ(1, loop.run([&] { return s->enqueue(s, block_of(data)); }));
    size_t queued = loop.run([&] { return s->write_queue.size(); });
    EXPECT_GT(queued, 0u);
    // Strictly between 0 and the block size: some bytes were written and the rest kept.
    EXPECT_LT(queued, data.size());
    // The peer is not readied while anything is still queued.
    EXPECT_EQ(0, loop.run([&] { return peer.ready_calls; }));

    // Reading everything drains the kernel buffer, which lets the loop flush the rest of the
    // queue.
    EXPECT_EQ(data, read_exactly(client.get(), data.size()));
    // The flush happens on the loop asynchronously; once done, the peer is readied exactly once.
    EXPECT_TRUE(eventually([&] { return loop.run([&] { return peer.ready_calls; }) == 1; }));
    EXPECT_TRUE(loop.run([&] { return s->write_queue.empty(); }));
}

TEST(LocalSocket, ReadsForThePeerAndPausesWhileThePeerPushesBack) {
    // Declared first: they must outlive the loop that may still reach them.
    FakePeer peer;
    EventLoopThread loop;
    auto [server, client] = make_socket_pair();
    // With a result of 1 the FakePeer pushes back after each handoff, which turns reading off
    // until its ready.
    peer.enqueue_result = 1;
    asocket* s = loop.run([&] {
        asocket* local = make_local_socket(std::move(server));
        link_peers(local, &peer);
        // Calling ready on the local socket starts reading from its descriptor.
        local->ready(local);
        return local;
    });

    ASSERT_TRUE(write_all(client.get(), "abc"));
    EXPECT_TRUE(eventually([&] { return loop.run([&] { return peer.received; }) == "abc"; }));

    // Reading is off until the peer is ready: a loop pass that sees the new
    // bytes (written before the task is posted) must not hand them over.
    ASSERT_TRUE(write_all(client.get(), "def"));
    loop.run([] {});
    loop.run([] {});
    EXPECT_EQ("abc", loop.run([&] { return peer.received; }));
    // A single enqueue call shows the paused socket did not even offer the new bytes.
    EXPECT_EQ(1, loop.run([&] { return peer.enqueue_calls; }));

    // The peer's ready resumes reading, and the held-back "def" follows.
    loop.run([&] { s->ready(s); });
    EXPECT_TRUE(eventually([&] { return loop.run([&] { return peer.received; }) == "abcdef"; }));
}

TEST(LocalSocket, EndOfStreamHandsOverTheLastDataThenClosesThePeer) {
    // Declared first: they must outlive the loop that may still reach them.
    FakePeer peer;
    EventLoopThread loop;
    auto [server, client] = make_socket_pair();
    asocket* s = loop.run([&] {
        asocket* local = make_local_socket(std::move(server));
        link_peers(local, &peer);
        local->ready(local);
        return local;
    });
    // The id is copied now because the socket may be freed once it closes, after which s must not
    // be read.
    unsigned id = s->id;

    ASSERT_TRUE(write_all(client.get(), "tail"));
    // Closing the client end makes the server see "tail" followed by end of stream.
    client.reset();

    // The wait is on close because closing the peer comes after the data and the shutdown.
    EXPECT_TRUE(eventually([&] { return loop.run([&] { return peer.close_calls; }) == 1; }));
    loop.run([&] {
        EXPECT_EQ("tail", peer.received);
        EXPECT_EQ(1, peer.shutdown_calls);  // before close, while linked
        // Closing also unlinked the peer.
        EXPECT_EQ(nullptr, peer.peer);
        EXPECT_EQ(nullptr, lookup_local_socket(id, 0));
    });
}

TEST(LocalSocket, MaxPayloadIsTheSmallestOfOwnAndPeerTransports) {
    atransport own(nullptr, kCsDevice);
    atransport other(nullptr, kCsDevice);
    own.max_payload = 4096;
    other.max_payload = 1024;

    // These sockets are built directly rather than through make_local_socket, and no loop is
    // started, since only their fields are read.
    asocket a;
    asocket b;
    // Without a transport the limit is MAX_PACKET_PAYLOAD.
    EXPECT_EQ(static_cast<size_t>(MAX_PACKET_PAYLOAD), a.get_max_payload());
    a.transport = &own;
    EXPECT_EQ(4096u, a.get_max_payload());
    link_peers(&a, &b);
    // A peer without a transport leaves the socket's own limit.
    EXPECT_EQ(4096u, a.get_max_payload());
    b.transport = &other;
    // With both transports present the smaller limit, 1024, wins.
    EXPECT_EQ(1024u, a.get_max_payload());
    own.max_payload = 512;
    // The value is read anew on each call: lowering the own transport to 512 shows at once.
    EXPECT_EQ(512u, a.get_max_payload());
}

TEST(LocalSocket, OneReadEventHandsOverAtMostOnePayload) {
    // Declared first: they must outlive the loop that may still reach them.
    atransport t(nullptr, kCsDevice);
    FakePeer peer;
    EventLoopThread loop;
    t.max_payload = 4096;
    auto [server, client] = make_socket_pair();
    peer.enqueue_result = 1;
    // All 10000 bytes are written before the socket exists, so its first read finds more than one
    // payload waiting.
    ASSERT_TRUE(write_all(client.get(), pattern(10000)));
    loop.run([&] {
        asocket* local = make_local_socket(std::move(server));
        local->transport = &t;
        link_peers(local, &peer);
        local->ready(local);
    });
    // The first read hands over one payload of 4096 bytes, and the peer's push-back stops any
    // further handoff.
    EXPECT_TRUE(eventually([&] { return loop.run([&] { return peer.enqueue_calls; }) == 1; }));
    EXPECT_EQ(pattern(10000).substr(0, 4096), loop.run([&] { return peer.received; }));
}

TEST(LocalSocket, CloseWithQueuedDataWaitsForTheQueueThenGoes) {
    // Declared first: they must outlive the loop that may still reach them.
    FakePeer peer;
    EventLoopThread loop;
    auto [server, client] = make_small_buffer_pair();
    asocket* s = loop.run([&] {
        asocket* local = make_local_socket(std::move(server));
        link_peers(local, &peer);
        return local;
    });
    unsigned id = s->id;
    // 256 KiB is far beyond the small buffers, so enqueue returns 1 and most of the block stays
    // queued.
    const std::string data = pattern(256 * 1024);
    ASSERT_EQ(1, loop.run([&] { return s->enqueue(s, block_of(data)); }));

    // Closing with queued data shuts down and closes the peer and drops the id at once, but keeps
    // the socket as closing until its queue is written.
    loop.run([&] { s->close(s); });
    loop.run([&] {
        EXPECT_EQ(1, peer.shutdown_calls);
        EXPECT_EQ(1, peer.close_calls);
        EXPECT_EQ(nullptr, lookup_local_socket(id, 0));
        EXPECT_EQ(0u, local_socket_count());
        EXPECT_EQ(1u, closing_local_socket_count());
    });

    // The client gets every queued byte, then end of stream.
    EXPECT_EQ(data, read_until_eof(client.get()));
    // Once the client has read everything, the closing socket is released.
    EXPECT_TRUE(eventually([&] { return loop.run([] { return closing_local_socket_count(); }) == 0; }));
}

TEST(LocalSocket, DestroyedDescriptorIsShutForWritingThenClosedWithinAboutASecond) {
    EventLoopThread loop;
    auto [server, client] = make_socket_pair();
    loop.run([&] {
        asocket* s = make_local_socket(std::move(server));
        s->close(s);
    });

    char byte;
    // A read of 0 bytes is end of stream: the descriptor was shut for writing right at close.
    EXPECT_EQ(0, read(client.get(), &byte, 1));  // end of stream at once
    // What the client still sends is read and discarded while it drains...
    EXPECT_EQ(1, write(client.get(), "x", 1));
    // ...and the descriptor is closed all the same.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually(
            [&] {
                // While the server end is still open a write succeeds; once it is closed the write
                // fails with EPIPE, which ends the wait.
                if (write(client.get(), "x", 1) == 1) return false;
                return errno == EPIPE;
            },
            3000ms));
    // The 3000 ms bound gives room over the roughly one second the title names.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
}

TEST(LocalSocket, WriteFailureIsNotedAndTheNextCloseDestroysAtOnce) {
    EventLoopThread loop;
    auto [server, client] = make_socket_pair();
    asocket* s = loop.run([&] { return make_local_socket(std::move(server)); });
    // The client stops reading but keeps its end open, so the socket sees no
    // end of stream, only failing writes.
    ASSERT_EQ(0, shutdown(client.get(), SHUT_RD));

    // The failed write is still answered with 0, not as back-pressure; write_failed records it
    // instead.
    EXPECT_EQ(0, loop.run([&] { return s->enqueue(s, block_of("lost")); }));
    EXPECT_TRUE(loop.run([&] { return s->write_failed; }));
    // After a failed write, close skips the closing state, so both counts are 0 at once.
    loop.run([&] { s->close(s); });
    EXPECT_EQ(0u, loop.run([] { return local_socket_count(); }));
    EXPECT_EQ(0u, loop.run([] { return closing_local_socket_count(); }));
}

TEST(LocalSocket, CloseTransportSocketsTakesOwnAndPeerTransportSockets) {
    // Declared first: they must outlive the loop that may still reach them.
    atransport gone(nullptr, kCsDevice);
    atransport staying(nullptr, kCsDevice);
    FakePeer service_peer;
    EventLoopThread loop;
    auto [server1, client1] = make_socket_pair();
    auto [server2, client2] = make_socket_pair();
    auto [server3, client3] = make_socket_pair();
    service_peer.transport = &gone;

    asocket* kept = loop.run([&] {
        asocket* own = make_local_socket(std::move(server1));
        own->transport = &gone;
        asocket* service = make_local_socket(std::move(server2));
        link_peers(service, &service_peer);
        asocket* other = make_local_socket(std::move(server3));
        other->transport = &staying;
        // Sockets whose own transport or whose peer's transport is the one going are closed; the
        // one on the staying transport is kept.
        close_transport_sockets(&gone);
        return other;
    });

    loop.run([&] {
        EXPECT_EQ(1u, local_socket_count());
        EXPECT_EQ(kept, lookup_local_socket(kept->id, 0));
        // The service socket's peer, on the gone transport, was closed as well.
        EXPECT_EQ(1, service_peer.close_calls);
    });
    // Each closed socket's client sees end of stream with no data.
    EXPECT_EQ("", read_until_eof(client1.get()));
    EXPECT_EQ("", read_until_eof(client2.get()));
}

TEST(LocalSocket, RestartForgetsOldSocketsAndKeepsTheIdCounter) {
    auto [server1, client1] = make_socket_pair();
    auto [server2, client2] = make_socket_pair();
    auto* peer = new FakePeer();  // frees nothing on close; leaked on purpose
    {
        EventLoopThread loop;
        loop.run([&] {
            make_local_socket(std::move(server1));
            asocket* linked = make_local_socket(std::move(server2));
            link_peers(linked, peer);
        });
    }
    // Rebuilding the context and then discarding the old server's sockets empties the table and
    // closes and unlinks the linked peer.
    fdevent_rebuild_context();
    discard_local_sockets_of_old_server();

    EXPECT_EQ(0u, local_socket_count());
    EXPECT_EQ(1, peer->close_calls);
    EXPECT_EQ(nullptr, peer->peer);
    // The old context closed the descriptors.
    EXPECT_EQ("", read_until_eof(client1.get()));
    EXPECT_EQ("", read_until_eof(client2.get()));

    EventLoopThread loop;
    auto [server3, client3] = make_socket_pair();
    // Ids 1 and 2 went to the discarded sockets; the counter survives, so the next id is 3.
    EXPECT_EQ(3u, loop.run([&] { return make_local_socket(std::move(server3))->id; }));
}

}  // namespace
