#pragma once

// For H.264 and H.265 the device sends the codec configuration (SPS/PPS) as
// a packet of its own; the decoder needs it in front of the next media
// packet. The merger keeps the latest configuration and prepends it to the
// next media packet, once.

#include <stddef.h>
#include <stdint.h>

struct AVPacket;

struct vl_packet_merger {
    uint8_t* config;  // heap copy of the stored configuration, or null
    size_t config_size;
};

void vl_packet_merger_init(struct vl_packet_merger* merger);
void vl_packet_merger_destroy(struct vl_packet_merger* merger);

// A configuration packet is stored and left unchanged; the next media packet
// gets the stored bytes in front of its own. False on allocation failure.
bool vl_packet_merger_merge(struct vl_packet_merger* merger, AVPacket* packet);
