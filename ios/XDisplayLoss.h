#pragma once

// When the X display goes away (the X server ends, as at a log-out), Xlib
// calls its fatal I/O error handler; its default calls exit, and at-exit
// handlers then wait on the dead display for ever. The app instead logs the
// loss and ends at once with a non-zero status.
void endAppWhenXDisplayIsLost();
