// The display layer without a window: counting, keeping and releasing the
// pictures, failure and flush, snapshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AVFoundation/DisplayLayer.h"
#include "frames.h"
#include "ppm.h"

namespace {

// The frame holds one reference to its first plane's buffer, so a count of 2 means exactly one
// other holder.
int refs(const AVFrame* frame) {
    return av_buffer_get_ref_count(frame->buf[0]);
}

// The process id keeps parallel runs from sharing a file. TMPDIR is used when set, else /tmp.
std::string temp_file(const char* name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(getpid()) + ".ppm";
}

TEST(PixelBuffer, HoldsItsOwnReferenceToTheFrame) {
    AVFrame* frame = make_bars_frame(64, 32);
    ASSERT_NE(frame, nullptr);
    av::PixelBufferRef buffer = av::PixelBufferCreateWithFrame(frame);
    ASSERT_NE(buffer, nullptr);
    // A pixel buffer takes a reference rather than copying: its data pointer is the frame's own.
    EXPECT_EQ(refs(frame), 2);
    EXPECT_EQ(buffer->data[0], frame->data[0]);
    buffer.reset();
    EXPECT_EQ(refs(frame), 1);
    // A null frame yields no buffer.
    EXPECT_EQ(av::PixelBufferCreateWithFrame(nullptr), nullptr);
    av_frame_free(&frame);
}

TEST(DisplayLayer, KeepsOnlyTheLastPictureAndCountsAll) {
    av::DisplayLayer layer;
    EXPECT_EQ(layer.status(), av::DisplayLayerStatus::Unknown);
    AVFrame* first = make_bars_frame(64, 32);
    AVFrame* second = make_bars_frame(64, 32);
    layer.enqueue(av::PixelBufferCreateWithFrame(first));
    EXPECT_EQ(refs(first), 2);
    layer.enqueue(av::PixelBufferCreateWithFrame(second));
    // The counts after this show that enqueueing null neither replaces the second picture nor adds
    // to the frame count of 2.
    layer.enqueue(nullptr);
    EXPECT_EQ(refs(first), 1) << "a replaced picture is released";
    EXPECT_EQ(refs(second), 2);
    EXPECT_EQ(layer.frameCount(), 2u);
    EXPECT_EQ(layer.status(), av::DisplayLayerStatus::Rendering);
    // Flush drops the held picture, so second falls back to 1 reference, but the count stays 2.
    layer.flush();
    EXPECT_EQ(refs(second), 1);
    EXPECT_EQ(layer.lastBuffer(), nullptr);
    EXPECT_EQ(layer.frameCount(), 2u);
    av_frame_free(&first);
    av_frame_free(&second);
}

TEST(DisplayLayer, AFormatItCannotShowFailsItUntilFlushed) {
    av::DisplayLayer layer;
    // make_bars_frame allocates RGB24 planes but leaves them unfilled; only the format matters
    // here.
    AVFrame* odd = make_bars_frame(64, 32, AV_PIX_FMT_RGB24);
    AVFrame* good = make_bars_frame(64, 32);
    layer.enqueue(av::PixelBufferCreateWithFrame(odd));
    EXPECT_EQ(layer.status(), av::DisplayLayerStatus::Failed);
    // Once Failed, the layer keeps nothing it is given.
    layer.enqueue(av::PixelBufferCreateWithFrame(good));
    EXPECT_EQ(layer.lastBuffer(), nullptr) << "a failed layer shows nothing";
    // Flush clears Failed, so the next good picture renders again.
    layer.flush();
    layer.enqueue(av::PixelBufferCreateWithFrame(good));
    EXPECT_EQ(layer.status(), av::DisplayLayerStatus::Rendering);
    EXPECT_NE(layer.lastBuffer(), nullptr);
    av_frame_free(&odd);
    av_frame_free(&good);
}

TEST(DisplayLayer, GeometryIsKept) {
    av::DisplayLayer layer;
    EXPECT_EQ(layer.videoGravity(), av::VideoGravity::ResizeAspect);
    layer.setVideoGravity(av::VideoGravity::Resize);
    layer.setFrame({0, 0, 320, 240});
    EXPECT_EQ(layer.videoGravity(), av::VideoGravity::Resize);
    EXPECT_EQ(layer.frame(), (av::LayerRect{0, 0, 320, 240}));
    EXPECT_FALSE(layer.hasSuperlayer());
}

TEST(DisplayLayer, SnapshotShowsTheLastPicture) {
    av::DisplayLayer layer;
    std::string error;
    // With no picture yet, writeSnapshot fails and fills in an error.
    EXPECT_FALSE(layer.writeSnapshot(temp_file("none"), &error));
    EXPECT_FALSE(error.empty());

    AVFrame* frame = make_bars_frame(80, 40);
    layer.enqueue(av::PixelBufferCreateWithFrame(frame));
    av_frame_free(&frame);  // the layer's reference keeps the picture
    std::string path = temp_file("bars");
    ASSERT_TRUE(layer.writeSnapshot(path, &error)) << error;
    Ppm ppm;
    ASSERT_TRUE(read_ppm(path, &ppm));
    EXPECT_EQ(ppm.width, 80);
    EXPECT_EQ(ppm.height, 40);
    // The bars fill all 40 rows, so the check samples row 20.
    EXPECT_TRUE(looks_like_bars(ppm, 40));
    unlink(path.c_str());

    EXPECT_FALSE(layer.writeSnapshot("/nonexistent-dir/x.ppm", &error));
    // The error text names the path that could not be written.
    EXPECT_NE(error.find("/nonexistent-dir/x.ppm"), std::string::npos);
}

}  // namespace
