#ifndef VL_HELD_KEYS_H
#define VL_HELD_KEYS_H

#include <cstdint>

#include <SDL2/SDL_keycode.h>

// The keys held down, each with what its press did, so that its release
// does the matching thing whatever the modifiers are by then. A key is
// known by its scan code, or by its key code when the scan code is unknown.

#define VL_HELD_KEYS_MAX 32

struct vl_held_key {
    SDL_Scancode scancode;
    SDL_Keycode keycode;
    int32_t value; // what the press did, as its owner counts it
};

struct vl_held_keys {
    struct vl_held_key keys[VL_HELD_KEYS_MAX];
    unsigned count;
};

void vl_held_keys_init(struct vl_held_keys *held);

// Records the key's press (replacing an earlier record of the same key);
// false when as many keys as fit are held already.
bool vl_held_keys_add(struct vl_held_keys *held, SDL_Scancode scancode, SDL_Keycode keycode, int32_t value);

// The record of the key, or null when its press was not recorded.
struct vl_held_key *vl_held_keys_find(struct vl_held_keys *held, SDL_Scancode scancode, SDL_Keycode keycode);

// Removes the key's record into `out`; false when there was none.
bool vl_held_keys_take(struct vl_held_keys *held, SDL_Scancode scancode, SDL_Keycode keycode,
                       struct vl_held_key *out);

#endif
