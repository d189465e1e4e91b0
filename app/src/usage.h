#ifndef VL_USAGE_H
#define VL_USAGE_H

// Prints the whole usage text (options, shortcuts, environment variables,
// exit statuses) to standard output, wrapped to the terminal width.
void vl_print_usage(const char* arg0);

// The width the usage text is wrapped to: the terminal's columns (at least
// 20) when standard error is a terminal, else 80.
unsigned vl_usage_width(void);

#endif
