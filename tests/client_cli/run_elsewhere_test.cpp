// vistle-client started from a folder other than its own, as an installed
// program is: the server file and the icon beside the executable are found,
// the simulated device is mirrored, and a healthy run logs no error.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "child_process.h"
#include "devsim/device_simulator.h"
#include "support/temp_home.h"

namespace {

const char kClient[] = VISTLE_CLIENT_PATH;

TEST(ClientRunElsewhere, MirrorsFromAnyWorkingFolderWithoutAnError) {
    TempHome home;  // adb keys, and the working folder of the run
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(pick_free_tcp_port()).c_str(), 1);
    setenv("ADB_USB", "0", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("VISTLE_SERVER_PATH");
    unsetenv("VISTLE_ICON_PATH");

    devsim::DeviceOptions options;
    options.mirror.enabled = true;  // expects the stand-in server file beside the programs
    devsim::DeviceSimulator device(options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(home.path().c_str()), 0);
    std::string address = "--tcpip=127.0.0.1:" + std::to_string(device.port());
    ChildProcess client = ChildProcess::Start(
            {kClient, address, "--no-audio", "--render-driver=software", "--time-limit=2", "-V", "debug"});
    ASSERT_EQ(chdir(cwd), 0);
    client.CloseInput();
    EXPECT_EQ(client.Finish(60), 0) << client.out() << client.err();

    const std::string all = client.out() + client.err();
    EXPECT_NE(all.find("Using server (portable): "), std::string::npos) << all;
    EXPECT_NE(all.find("Using icon (portable): "), std::string::npos) << all;
    EXPECT_NE(all.find("INFO: Texture: 360x800"), std::string::npos) << "the device's screen was shown\n" << all;
    std::istringstream lines(all);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    }
}

}  // namespace
