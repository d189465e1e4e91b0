/*
 * Pushes a payload-free event of the given type, logging it by name when SDL refuses the push.
 */
#include "events.h"

#include <SDL2/SDL_log.h>

void vl_push_event(Uint32 type, const char* name) {
    SDL_Event event = {};
    event.type = type;
    if (SDL_PushEvent(&event) < 0) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Could not post %s event: %s", name, SDL_GetError());
    }
}
