// Media packets as the device-side server sends them on a video or audio
// socket: 12-byte headers (pts and flags, payload size) with their payloads,
// read until the stream ends or breaks, and merged as the video demuxer
// merges a configuration packet into the next one.
#include <stdlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "demuxer.h"
#include "fuzz_support.h"
#include "packet_merger.h"

namespace {

void on_ended(struct vl_demuxer*, enum vl_demuxer_status, void*) {}

const struct vl_demuxer_callbacks kCallbacks = {on_ended};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Everything must fit in the socket's buffer before the reading starts.
    if (size > kMaxFuzzInput) return 0;
    fuzz_quiet_logging();
    FuzzStream stream(data, size);
    struct vl_demuxer demuxer;
    vl_demuxer_init(&demuxer, "video", stream.ours.get(), &kCallbacks, nullptr);
    struct vl_packet_merger merger;
    vl_packet_merger_init(&merger);
    AVPacket* packet = av_packet_alloc();
    if (!packet) abort();
    while (vl_demuxer_recv_packet(&demuxer, packet)) {
        bool merged = vl_packet_merger_merge(&merger, packet);
        av_packet_unref(packet);
        if (!merged) break;
    }
    av_packet_free(&packet);
    vl_packet_merger_destroy(&merger);
    return 0;
}
