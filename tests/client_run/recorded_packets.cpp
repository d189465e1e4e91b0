#include "recorded_packets.h"

#include <dlfcn.h>

#include <atomic>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

std::atomic<int> video_packets{0};
std::atomic<int> audio_packets{0};

using WriteFrame = int (*)(AVFormatContext*, AVPacket*);

}  // namespace

int recorded_packets(int media_type) {
    switch (media_type) {
        case AVMEDIA_TYPE_VIDEO:
            return video_packets.load();
        case AVMEDIA_TYPE_AUDIO:
            return audio_packets.load();
        default:
            return 0;
    }
}

void reset_recorded_packets() {
    video_packets = 0;
    audio_packets = 0;
}

// The program's definition comes before libavformat's, so the recorder's
// writes pass through here on their way to the library's own.
extern "C" int av_interleaved_write_frame(AVFormatContext* ctx, AVPacket* packet) {
    static const WriteFrame library_write =
            reinterpret_cast<WriteFrame>(dlsym(RTLD_NEXT, "av_interleaved_write_frame"));
    // Counted before the call, which takes the packet's contents.
    if (packet && packet->stream_index >= 0 && unsigned(packet->stream_index) < ctx->nb_streams) {
        switch (ctx->streams[packet->stream_index]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                ++video_packets;
                break;
            case AVMEDIA_TYPE_AUDIO:
                ++audio_packets;
                break;
            default:
                break;
        }
    }
    return library_write(ctx, packet);
}
