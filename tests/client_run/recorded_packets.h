#pragma once

// The packets a run's recorder has handed to the muxer, counted as they go:
// a test ends a recording run once enough frames are in the file, whatever
// the time that took.

// Packets of that media type (AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO) written
// since the last reset.
int recorded_packets(int media_type);
void reset_recorded_packets();
