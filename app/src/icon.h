#pragma once

// The window icon: a PNG read with FFmpeg into an SDL surface.

struct SDL_Surface;

// From VISTLE_ICON_PATH, else "icon.png" beside the executable; null (logged)
// when there is none or it cannot be read.
struct SDL_Surface* vl_icon_load(void);

// Frees the decoded frame that holds the pixels, then the surface.
void vl_icon_destroy(struct SDL_Surface* icon);
