#pragma once

// The main thread's wait for SDL events during a mirroring run. While the
// event pump is on, the wait also runs the app's run loop (through the app's
// run-loop hook), as the platform's own event pump does, so that work posted
// to the main queue keeps running during a run.
#include <SDL2/SDL_events.h>

// Turns the pump on or off; it stays as set across runs. Any thread.
void vl_event_pump_set_enabled(bool enabled);
bool vl_event_pump_enabled(void);

// Waits for the next event, as SDL_WaitEvent does: true with an event, false
// when waiting failed (SDL_GetError tells why). With the pump on it runs the
// app's run loop briefly, then waits for events a few milliseconds at a
// time, running the loop again in between.
bool vl_wait_event(SDL_Event* event);

// The app's own views see the events first, as on a phone, where touches
// on views over SDL's view never reach SDL: an event the taker returns true
// for is handled and the wait goes on without returning it. Null: none.
// Called on the waiting thread, outside SDL's event functions, so the taker
// may do anything the main thread may.
typedef bool (*vl_event_taker)(const SDL_Event* event);
void vl_event_pump_set_event_taker(vl_event_taker taker);

// Ends a pumping wait's current slice at once, so that work just posted to
// the main queue runs without delay. Any thread; nothing happens while the
// pump is off.
void vl_event_pump_wake(void);
