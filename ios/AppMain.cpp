// The app's SDL entry.
#include "AppShell.h"
#include "Foundation/Log.h"

extern "C" int SDL_main(int, char*[]) {
    foundation::Log("Hello vistle v%s", "2.4");
    // The app's main window, made key and visible.
    appInstallRootScreen();
    appSetHasKeyWindow(true);
    return 0;
}
