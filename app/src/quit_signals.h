#pragma once

// SIGINT and SIGTERM in a program that runs the mirroring client on its own:
// either ends the run as closing its window does (an SDL_QUIT for the run's
// event loop; one that comes before the run waits for events is handed over
// as soon as it does). The signals are blocked in every thread and taken on
// a thread of their own, so no handler runs inside other code, and none
// installed later (the in-process adb server's, SDL's) takes them away from
// the run. A second signal ends the program at once, by the signal's default
// action, for a run that does not end.
//
// Call once, before any other thread starts: threads inherit the blocked
// signals. False when the signal thread could not start (the signals are then
// left as they were).
bool vl_quit_on_signals(void);
