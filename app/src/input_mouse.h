#ifndef VL_INPUT_MOUSE_H
#define VL_INPUT_MOUSE_H

#include <SDL2/SDL_events.h>

#include "input_manager.h"

// The input manager's mouse and touch handling: clicks and motion as touches
// (or button shortcuts), the wheel as scrolls, the virtual second finger,
// touches. Each needs the manager's mouse processor.

void vl_input_manager_process_mouse_motion(struct vl_input_manager *im, const SDL_MouseMotionEvent *event);
void vl_input_manager_process_mouse_button(struct vl_input_manager *im, const SDL_MouseButtonEvent *event);
void vl_input_manager_process_mouse_wheel(struct vl_input_manager *im, const SDL_MouseWheelEvent *event);
void vl_input_manager_process_touch(struct vl_input_manager *im, const SDL_TouchFingerEvent *event);

#endif
