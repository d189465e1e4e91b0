#pragma once

// The application shell: what the platform's application object and SDL's
// application delegate do around the app's own code. It sets the working
// folder to the bundle's resources, calls the app's SDL entry with SDL's
// event pump on, hands a launch URL to the app, reports the app active and
// runs the main run loop until the app is asked to quit.

#include <functional>
#include <optional>
#include <string>

// Posted on the main thread whenever the app becomes active.
extern const char UIApplicationDidBecomeActiveNotification[];

// The app's SDL entry, called on the main thread after launch.
extern "C" int SDL_main(int argc, char* argv[]);

// Whether the app has a key window: a connect URL waits for one.
bool appHasKeyWindow();
void appSetHasKeyWindow(bool hasKeyWindow);

// Puts the root screen in the app's main window and makes it key and
// visible; the app's entry calls it. The program installs it (the screens
// sit above this layer); without one the window stays empty.
void appSetRootScreenInstaller(std::function<void()> install);
void appInstallRootScreen();

// Hands a URL to the app as the system does when the app is asked to open it.
void appOpenURL(const std::string& text);

// Runs the app on the calling thread (the process's main thread) until
// SIGINT, SIGTERM or appRequestQuit; returns the exit status. Call it before
// any other thread starts: it blocks those signals for every thread.
int runApplicationShell(int argc, char** argv, const std::optional<std::string>& launchURL);

// Ends a running mirroring run, then the shell's run loop. Main thread.
void appRequestQuit();
