/*
 * Process-wide Screen and Device instances, built on first use and never deleted; the device reads
 * VISTLE_IDIOM once, at construction.
 */
#include "UIKit/Screen.h"

#include <cstdlib>
#include <cstring>

namespace uikit {

Screen& Screen::main() {
    static Screen* screen = new Screen();
    return *screen;
}

Device& Device::current() {
    static Device* device = new Device();
    return *device;
}

Device::Device() {
    const char* idiom = getenv("VISTLE_IDIOM");
    if (idiom && strcmp(idiom, "pad") == 0) {
        idiom_ = UserInterfaceIdiom::Pad;
    }
}

}  // namespace uikit
