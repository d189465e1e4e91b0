#ifndef VL_USAGE_H
#define VL_USAGE_H

// Prints the whole usage text (options, shortcuts, environment variables,
// exit statuses) to standard output, wrapped to the terminal width.
void vl_print_usage(const char* arg0);

#endif
