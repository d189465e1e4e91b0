#include "png_reader.h"

#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

bool readPng(const std::string& path, Picture* picture, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) {
        *error = "cannot read " + path;
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = false;
    if (context && packet && frame && avcodec_open2(context, codec, nullptr) == 0 &&
        av_new_packet(packet, static_cast<int>(data.size())) == 0) {
        std::copy(data.begin(), data.end(), packet->data);
        if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0) {
            if (frame->format != AV_PIX_FMT_RGBA) {
                *error = "not an RGBA picture";
            } else {
                picture->width = frame->width;
                picture->height = frame->height;
                picture->rgba.resize(static_cast<size_t>(frame->width) * frame->height * 4);
                for (int y = 0; y < frame->height; ++y) {
                    std::copy(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0],
                              frame->data[0] + static_cast<size_t>(y) * frame->linesize[0] + frame->width * 4,
                              picture->rgba.begin() + static_cast<long>(y) * frame->width * 4);
                }
                ok = true;
            }
        } else {
            *error = "FFmpeg cannot decode " + path;
        }
    } else if (error->empty()) {
        *error = "no PNG decoder";
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return ok;
}
