#ifndef VL_VERSION_H
#define VL_VERSION_H

// Prints the versions of SDL and FFmpeg the program was built against and
// those it runs with.
void vl_print_version(void);

#endif
