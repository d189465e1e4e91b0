#pragma once

// The command line's help text (global options, commands, environment).
// It holds no "%", so it can be printed as a format text.
extern const char kAdbUsageText[];
