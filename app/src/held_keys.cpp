/*
 * Keeps the held keys in a fixed array in press order; add updates a record or appends one, and
 * take copies a record out and closes the gap.
 */
#include "held_keys.h"

static bool same_key(const struct vl_held_key *key, SDL_Scancode scancode, SDL_Keycode keycode) {
    // When both scan codes are known they alone decide; otherwise both codes must match, so a
    // record with an unknown scan code matches only a query with an unknown scan code and the same
    // key code.
    if (key->scancode != SDL_SCANCODE_UNKNOWN && scancode != SDL_SCANCODE_UNKNOWN) {
        return key->scancode == scancode;
    }
    return key->scancode == scancode && key->keycode == keycode;
}

void vl_held_keys_init(struct vl_held_keys *held) {
    held->count = 0;
}

struct vl_held_key *vl_held_keys_find(struct vl_held_keys *held, SDL_Scancode scancode, SDL_Keycode keycode) {
    for (unsigned i = 0; i < held->count; ++i) {
        if (same_key(&held->keys[i], scancode, keycode)) {
            return &held->keys[i];
        }
    }
    return nullptr;
}

bool vl_held_keys_add(struct vl_held_keys *held, SDL_Scancode scancode, SDL_Keycode keycode, int32_t value) {
    struct vl_held_key *key = vl_held_keys_find(held, scancode, keycode);
    if (!key) {
        if (held->count == VL_HELD_KEYS_MAX) {
            return false;
        }
        key = &held->keys[held->count++];
    }
    key->scancode = scancode;
    key->keycode = keycode;
    key->value = value;
    return true;
}

bool vl_held_keys_take(struct vl_held_keys *held, SDL_Scancode scancode, SDL_Keycode keycode,
                       struct vl_held_key *out) {
    struct vl_held_key *key = vl_held_keys_find(held, scancode, keycode);
    if (!key) {
        return false;
    }
    *out = *key;
    // The others keep the order they went down in.
    unsigned at = (unsigned) (key - held->keys);
    for (unsigned i = at + 1; i < held->count; ++i) {
        held->keys[i - 1] = held->keys[i];
    }
    --held->count;
    return true;
}
