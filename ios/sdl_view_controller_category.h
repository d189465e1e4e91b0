#pragma once

// The app's additions to the controller of SDL's window: every display layer
// on its view keeps the view's bounds. Also installs the SDL window proxy and
// makes the display layer the display of decoded frames (call after SDL's
// events subsystem is up; again after any SDL_Quit).
void install_sdl_view_controller_category(void);
