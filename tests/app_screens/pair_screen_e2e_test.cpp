/*
 * Drives the pairing screen end to end through the shared client against a simulated device's
 * pairing server on the loopback address. The test first points the client at a fresh data folder,
 * sets ADB_USB to 0 and runs setup, then starts the device server and reads the port it got. It
 * tries two codes on the same screen: for each, it fills the address and code fields, taps Start
 * Pairing, waits for an alert and checks the alert's opening text. The OK answer closes the alert
 * before the next try.
 */
#include "PairViewController.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "Foundation/RunLoop.h"
#include "UIKit/Driver.h"
#include "UIKit/NavigationController.h"
#include "UIKit/Window.h"
#include "VistleClient.h"
#include "devsim/pairing_server.h"
#include "support/temp_dir.h"

using namespace uikit;

// The pairing screen through the in-process adb server against the
// simulated device's pairing server (the server's fixed port: the test runs
// in a network namespace of its own).
TEST(PairScreenE2ETest, PairsWithTheRightCodeAndReportsAWrongOne) {
    TempDir data;
    setenv("VISTLE_DATA_DIR", data.path().c_str(), 1);
    setenv("ADB_USB", "0", 1);
    VistleClient::sharedClient().setup();
    foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());

    devsim::PairingOptions options;
    options.enabled = true;
    devsim::PairingServer device(options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    // The address field carries the port, so the port field is never filled.
    const std::string target = "127.0.0.1:" + std::to_string(device.port());

    auto screen = std::make_shared<PairViewController>();
    auto window = Window::create();
    window->setRootViewController(std::make_shared<NavigationController>(screen));
    window->makeKeyAndVisible();
    Driver driver;
    driver.layout();

    struct Attempt {
        const char* code;
        std::string expected;
    } const attempts[] = {
            {"123456", "Vistle | ADB Pairing\nSuccessfully paired to " + target},
            {"654321", "Vistle | ADB Pairing\nFailed: Wrong password or connection was dropped."},
    };
    for (const Attempt& attempt : attempts) {
        // Replacing rather than typing matters on the second pass, which would otherwise add to
        // the first pass's text.
        ASSERT_TRUE(driver.replaceText(driver.find("ADB Pairing IP Address"), target, &error)) << error;
        ASSERT_TRUE(driver.replaceText(driver.find("ADB Pairing Code"), attempt.code, &error)) << error;
        ASSERT_TRUE(driver.tap(driver.find("Start Pairing"), &error)) << error;
        // The pairing finishes asynchronously, so the loop pumps the driver until an alert
        // appears; the second argument bounds the wait.
        ASSERT_TRUE(driver.runUntil([&] { return !driver.alertText().empty(); }, 60)) << attempt.code;
        // Position 0 means the alert starts with the expected text; any text after it, such as the
        // button part, is not checked.
        EXPECT_EQ(0u, driver.alertText().find(attempt.expected)) << driver.alertText();
        ASSERT_TRUE(driver.answer("OK", &error)) << error;
        driver.settle();
    }
}
