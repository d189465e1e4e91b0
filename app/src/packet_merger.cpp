/*
 * Keeps a heap copy of the latest configuration packet, recognised by pts AV_NOPTS_VALUE. That
 * copy is prepended to the next media packet and then freed. Destroy frees any copy still held.
 */
#include "packet_merger.h"

#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "util/log.h"

void vl_packet_merger_init(vl_packet_merger* merger) {
    merger->config = nullptr;
    merger->config_size = 0;
}

void vl_packet_merger_destroy(vl_packet_merger* merger) {
    free(merger->config);
    vl_packet_merger_init(merger);
}

bool vl_packet_merger_merge(vl_packet_merger* merger, AVPacket* packet) {
    // A new configuration always replaces the stored one. An empty one leaves config null, so
    // nothing is prepended later.
    if (packet->pts == AV_NOPTS_VALUE) {
        free(merger->config);
        merger->config = nullptr;
        merger->config_size = 0;
        if (packet->size > 0) {
            merger->config = static_cast<uint8_t*>(malloc(packet->size));
            if (!merger->config) {
                LOG_OOM();
                return false;
            }
            memcpy(merger->config, packet->data, packet->size);
        }
        merger->config_size = packet->size;
        return true;
    }

    if (merger->config) {
        int media_size = packet->size;
        // Growing appends bytes at the end. The media bytes are then shifted up by config_size
        // (memmove, since the regions overlap) and the configuration is copied in front: 30 config
        // bytes and 1000 media bytes give 1030. If growing fails, the configuration is kept for
        // the next packet.
        if (av_grow_packet(packet, static_cast<int>(merger->config_size))) {
            LOG_OOM();
            return false;
        }
        memmove(packet->data + merger->config_size, packet->data, media_size);
        memcpy(packet->data, merger->config, merger->config_size);
        free(merger->config);
        merger->config = nullptr;
        merger->config_size = 0;
    }
    return true;
}
