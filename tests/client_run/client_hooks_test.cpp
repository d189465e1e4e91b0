/*
 * Tests the client hooks as seen from the test side. A status callback sees the stored status
 * already updated, including from another thread, and stops being called once cleared. Screen
 * scale defaults to 1 and hardware decoding starts off until toggled. The hardware-frame render
 * hook counts frames and records their size and format, ignores null, and passes frames to a
 * pixel-buffer display only while one is set.
 */
#include "client_hooks.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <thread>
#include <vector>

// Each callback call records the reported status and what client_status() returns at that moment,
// so equal pairs show the value is stored before the callback runs.
TEST(ClientHooks, StatusIsStoredThenObserved) {
    std::vector<std::pair<int, int>> seen;  // reported value, stored value at that moment
    set_client_status_callback([&](int status) { seen.emplace_back(status, client_status()); });
    ios_client_status_changed(ClientStatusStarting);
    // The report comes from a second thread and is joined before the callback is cleared, so it
    // must still land in seen.
    std::thread([] { ios_client_status_changed(ClientStatusConnected); }).join();
    set_client_status_callback(nullptr);
    // With the callback cleared, this report reaches no callback but is still stored, as the last
    // expectation checks.
    ios_client_status_changed(ClientStatusStopped);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(1, 1));
    EXPECT_EQ(seen[1], std::make_pair(3, 3));
    EXPECT_EQ(client_status(), ClientStatusStopped);
}

TEST(ClientHooks, ScaleIsOneAndHardwareDecodingOffByDefault) {
    EXPECT_EQ(ios_screen_scale(), 1.0f);
    EXPECT_FALSE(ios_hardware_decoding_enabled());
    set_hardware_decoding_enabled(true);
    EXPECT_TRUE(ios_hardware_decoding_enabled());
    set_hardware_decoding_enabled(false);
    EXPECT_FALSE(ios_hardware_decoding_enabled());
}

// A YUV420P frame from av_frame_get_buffer carries no pixel buffer, so it is counted with
// with_pixel_buffer left at 0.
TEST(ClientHooks, RenderHardwareFrameRecordsSoftwareFrames) {
    reset_rendered_hardware_frames();
    EXPECT_EQ(rendered_hardware_frames().last_format, -1);

    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->width = 64;
    frame->height = 32;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    ios_render_hardware_frame(frame);
    // A null frame is ignored: count stays at 1 and the last size and format come from the real
    // frame.
    ios_render_hardware_frame(nullptr);
    av_frame_free(&frame);

    RenderedHardwareFrames seen = rendered_hardware_frames();
    EXPECT_EQ(seen.count, 1u);
    EXPECT_EQ(seen.with_pixel_buffer, 0u);
    EXPECT_EQ(seen.last_width, 64);
    EXPECT_EQ(seen.last_height, 32);
    EXPECT_EQ(seen.last_format, AV_PIX_FMT_YUV420P);
}

// All three render calls are counted, but only the one made while a display is set reaches it
// (displayed 1). The direct null display call adds nothing to shown.
TEST(ClientHooks, SoftwareFramesGoToTheDisplayItselfAndAreDroppedWithoutOne) {
    reset_rendered_hardware_frames();
    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->width = 16;
    frame->height = 16;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);

    ios_render_hardware_frame(frame);  // no display yet: dropped
    std::vector<AVFrame*> shown;
    set_pixel_buffer_display([&](AVFrame* pixel_buffer) { shown.push_back(pixel_buffer); });
    ios_render_hardware_frame(frame);
    ios_display_pixel_buffer(nullptr);
    set_pixel_buffer_display(nullptr);
    ios_render_hardware_frame(frame);
    av_frame_free(&frame);

    EXPECT_EQ(shown.size(), 1u);
    RenderedHardwareFrames seen = rendered_hardware_frames();
    EXPECT_EQ(seen.count, 3u);
    EXPECT_EQ(seen.displayed, 1u);
}
