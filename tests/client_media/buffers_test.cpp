#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "delay_buffer.h"
#include "frame_buffer.h"
#include "media_fixtures.h"

namespace {

AVFrame* make_frame(int64_t pts, int width = 16) {
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = 16;
    frame->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(frame, 0);
    frame->pts = pts;
    return frame;
}

TEST(FrameBuffer, ReportsReplacedFramesAsSkipped) {
    vl_frame_buffer fb;
    ASSERT_TRUE(vl_frame_buffer_init(&fb));
    AVFrame* a = make_frame(1, 16);
    AVFrame* b = make_frame(2, 32);
    AVFrame* out = av_frame_alloc();

    bool skipped = true;
    ASSERT_TRUE(vl_frame_buffer_push(&fb, a, &skipped));
    EXPECT_FALSE(skipped) << "nothing was pending";
    ASSERT_TRUE(vl_frame_buffer_push(&fb, b, &skipped));
    EXPECT_TRUE(skipped) << "the first frame was never consumed";
    vl_frame_buffer_consume(&fb, out);
    EXPECT_EQ(out->pts, 2);
    EXPECT_EQ(out->width, 32);
    av_frame_unref(out);

    ASSERT_TRUE(vl_frame_buffer_push(&fb, a, &skipped));
    EXPECT_FALSE(skipped) << "the previous frame was consumed";
    ASSERT_TRUE(vl_frame_buffer_push(&fb, b, nullptr));
    vl_frame_buffer_consume(&fb, out);
    EXPECT_EQ(out->pts, 2);

    av_frame_free(&out);
    av_frame_free(&a);
    av_frame_free(&b);
    vl_frame_buffer_destroy(&fb);
}

// One producer against one consumer: every frame is either consumed or
// reported skipped, exactly once, and consumed frames come in order.
TEST(FrameBuffer, ProducerAgainstConsumerAccountsForEveryFrame) {
    vl_frame_buffer fb;
    ASSERT_TRUE(vl_frame_buffer_init(&fb));
    constexpr int kFrames = 5000;
    std::atomic<bool> done{false};
    int skipped_count = 0;

    std::thread producer([&] {
        AVFrame* frame = make_frame(0);
        for (int i = 1; i <= kFrames; ++i) {
            frame->pts = i;
            bool skipped = false;
            ASSERT_TRUE(vl_frame_buffer_push(&fb, frame, &skipped));
            skipped_count += skipped;
        }
        av_frame_free(&frame);
        done = true;
    });

    int consumed = 0;
    int64_t last = 0;
    AVFrame* out = av_frame_alloc();
    for (;;) {
        bool finished = done;
        vl_frame_buffer_consume(&fb, out);
        if (out->buf[0]) {
            EXPECT_GT(out->pts, last);
            last = out->pts;
            ++consumed;
            av_frame_unref(out);
        }
        if (finished && !out->buf[0]) {
            // One more consume after the producer ended takes whatever was left.
            vl_frame_buffer_consume(&fb, out);
            if (out->buf[0]) {
                ++consumed;
                av_frame_unref(out);
            }
            break;
        }
    }
    producer.join();
    EXPECT_EQ(consumed + skipped_count, kFrames);
    EXPECT_EQ(last <= kFrames, true);
    av_frame_free(&out);
    vl_frame_buffer_destroy(&fb);
}

// A clock the test moves by hand; waits end when it passes their deadline.
struct ManualTime {
    std::mutex mutex;
    vl_tick now = 1000000;
    std::atomic<int> polls{0};  // times a waiting buffer has read the clock

    static vl_tick get(void* userdata) {
        auto* self = static_cast<ManualTime*>(userdata);
        std::lock_guard<std::mutex> lock(self->mutex);
        return self->now;
    }

    static bool wait_until(vl_cond* cond, vl_mutex* mutex, vl_tick deadline, void* userdata) {
        auto* self = static_cast<ManualTime*>(userdata);
        bool due = get(userdata) >= deadline;
        ++self->polls;
        if (due) {
            return false;
        }
        // Poll the manual clock: a short wait that a real signal ends at
        // once. Either way the caller looks at its state again, as after any
        // wake-up: a signal that races with the timeout is then not lost.
        vl_cond_timedwait(cond, mutex, vl_tick_now() + 1000);
        return true;
    }

    void advance_to(vl_tick t) {
        std::lock_guard<std::mutex> lock(mutex);
        now = t;
    }

    vl_tick current() { return get(this); }

    // Returns once a waiting buffer has read the clock twice more.
    void let_buffer_see_the_clock() {
        int start = polls;
        while (polls < start + 2) {
            std::this_thread::yield();
        }
    }
};

struct DelayBufferFixture {
    ManualTime time;
    RecordingFrameSink sink;
    vl_delay_buffer db;
    AVCodecContext* context = avcodec_alloc_context3(nullptr);

    explicit DelayBufferFixture(vl_tick delay, bool first_asap) {
        vl_delay_buffer_init(&db, delay, first_asap);
        vl_delay_buffer_time_source source = {ManualTime::get, ManualTime::wait_until, &time};
        vl_delay_buffer_set_time_source(&db, &source);
        vl_frame_source_add_sink(&db.frame_source, sink.sink());
    }
    ~DelayBufferFixture() { avcodec_free_context(&context); }

    bool open() { return db.frame_sink.ops->open(&db.frame_sink, context); }
    void close() { db.frame_sink.ops->close(&db.frame_sink); }
    bool push(int64_t pts) {
        AVFrame* frame = make_frame(pts);
        bool ok = db.frame_sink.ops->push(&db.frame_sink, frame);
        av_frame_free(&frame);
        return ok;
    }
    size_t count() { return sink.frames().size(); }
};

TEST(DelayBuffer, FirstFramePassesAtOnceThenFramesAreHeldForTheDelay) {
    const vl_tick kDelay = 33000;
    DelayBufferFixture f(kDelay, true);
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.sink.opened, 1);

    // Pushed at t0 with pts 0: passes at once, on the pushing thread.
    ASSERT_TRUE(f.push(0));
    EXPECT_EQ(f.count(), 1u);

    // pts 16667 arrives on time: due at t0 + 16667 + delay.
    f.time.advance_to(1000000 + 16667);
    ASSERT_TRUE(f.push(16667));
    f.time.advance_to(1000000 + 16667 + kDelay - 1000);
    // Not due yet: still held.
    f.time.let_buffer_see_the_clock();
    EXPECT_EQ(f.count(), 1u);

    f.time.advance_to(1000000 + 16667 + kDelay);
    ASSERT_TRUE(f.sink.wait_frames(2));
    EXPECT_EQ(f.sink.frames()[1].pts, 16667);

    f.close();
    EXPECT_EQ(f.sink.closed, 1);
}

TEST(DelayBuffer, WithoutFirstFrameAsapTheFirstFrameIsHeldToo) {
    const vl_tick kDelay = 50000;
    DelayBufferFixture f(kDelay, false);
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.push(0));
    f.time.let_buffer_see_the_clock();
    EXPECT_EQ(f.count(), 0u);
    f.time.advance_to(1000000 + kDelay);
    ASSERT_TRUE(f.sink.wait_frames(1));
    f.close();
}

TEST(DelayBuffer, CloseReleasesQueuedFramesWithoutPushingThem) {
    DelayBufferFixture f(VL_TICK_FROM_SEC(10), true);
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.push(0));
    for (int i = 1; i <= 25; ++i) {  // beyond the first growth of the queue
        ASSERT_TRUE(f.push(i * 1000));
    }
    f.close();
    EXPECT_EQ(f.count(), 1u);
    EXPECT_EQ(f.sink.closed, 1);
}

TEST(DelayBuffer, ReopensAfterAClose) {
    DelayBufferFixture f(1000, true);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        vl_delay_buffer_init(&f.db, 1000, true);  // as the run does for every run
        vl_delay_buffer_time_source source = {ManualTime::get, ManualTime::wait_until, &f.time};
        vl_delay_buffer_set_time_source(&f.db, &source);
        vl_frame_source_add_sink(&f.db.frame_source, f.sink.sink());
        ASSERT_TRUE(f.open());
        ASSERT_TRUE(f.push(0));
        ASSERT_TRUE(f.push(1000));
        f.time.advance_to(f.time.current() + 5000);
        ASSERT_TRUE(f.sink.wait_frames(2 * (round + 1)));
        f.close();
    }
}

// Timestamps are the device's: up to 62 bits, or anything a hostile device
// sends. None may overflow the clock or the deadlines (the sanitized build
// aborts on signed overflow), and frames still come through.
TEST(DelayBuffer, ExtremeTimestampsAreHandledWithoutOverflow) {
    const int64_t kMax62 = (INT64_C(1) << 62) - 1;
    const int64_t kPts[] = {0, kMax62, 0, kMax62, kMax62 - 1, INT64_MAX, INT64_MIN, AV_NOPTS_VALUE, -kMax62, 1};
    DelayBufferFixture f(33000, true);
    ASSERT_TRUE(f.open());
    for (int64_t pts : kPts) {
        ASSERT_TRUE(f.push(pts));
    }
    f.time.advance_to(INT64_MAX);
    ASSERT_TRUE(f.sink.wait_frames(sizeof(kPts) / sizeof(kPts[0])));
    f.close();

    vl_clock clock;
    vl_clock_init(&clock);
    for (int i = 0; i < 40; ++i) {
        vl_clock_update(&clock, i % 2 ? INT64_MAX : INT64_MIN, kPts[i % 10]);
        (void)vl_clock_to_system_time(&clock, kPts[(i + 3) % 10]);
    }
    vl_clock_init(&clock);
    vl_clock_update(&clock, 1000, kMax62);
    EXPECT_EQ(clock.offset, 1000 - kMax62);
    EXPECT_EQ(vl_clock_to_system_time(&clock, kMax62), 1000);
    EXPECT_EQ(vl_clock_to_system_time(&clock, INT64_MIN), INT64_MIN);
}

// Timestamps that run ahead of real time keep every frame waiting for the
// whole delay: the queue must not grow without bound meanwhile.
TEST(DelayBuffer, TimestampsRunningAheadKeepTheQueueBounded) {
    DelayBufferFixture f(33000, true);
    ASSERT_TRUE(f.open());
    size_t most_queued = 0;
    for (int i = 0; i < 2000; ++i) {
        // Real time stands still while the timestamps race on.
        ASSERT_TRUE(f.push(int64_t(i) * 1000000));
        vl_mutex_lock(&f.db.mutex);
        most_queued = std::max(most_queued, f.db.queue.size);
        vl_mutex_unlock(&f.db.mutex);
    }
    EXPECT_LE(most_queued, 64u);
    // The newest frame is still among those shown once the delay is over.
    f.time.advance_to(INT64_MAX);
    ASSERT_TRUE(f.sink.wait_frames(2));
    auto last_pushed_shown = [&] {
        std::vector<RecordingFrameSink::Seen> frames = f.sink.frames();
        return !frames.empty() && frames.back().pts == int64_t(1999) * 1000000;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!last_pushed_shown() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(last_pushed_shown());
    f.close();
}

}  // namespace
