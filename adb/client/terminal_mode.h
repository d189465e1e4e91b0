#pragma once

// Raw mode of the process's standard input while a remote terminal or a copy
// from standard input runs. One saved state for the whole process.

// Saves descriptor 0's terminal attributes and switches it to raw input (one
// byte per read, no time-out). Nothing happens when it is no terminal.
void enter_raw_stdin();

// Puts back what enter_raw_stdin saved.
void restore_stdin_mode();
