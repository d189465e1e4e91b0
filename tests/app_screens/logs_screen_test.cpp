#include "LogsViewController.h"

#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "Foundation/RunLoop.h"
#include "LogManager.h"
#include "UIKit/ActivityViewController.h"
#include "UIKit/Driver.h"
#include "UIKit/NavigationController.h"
#include "UIKit/Window.h"
#include "support/temp_dir.h"

using namespace uikit;

TEST(LogsScreenTest, ShowsTheTailAndSharesIt) {
    TempDir data;
    setenv("VISTLE_DATA_DIR", data.path().c_str(), 1);
    foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
    const std::string path = LogManager::sharedManager().logPath();
    {
        // More than the tail in short lines, as a log holds them: each fits
        // the view's width, so laying the text out stays cheap.
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 40000; ++i) {
            out << std::string(15, 'x') << '\n';
        }
        out << "last line\n";
    }
    auto screen = std::make_shared<LogsViewController>();
    auto window = Window::create();
    window->setRootViewController(std::make_shared<NavigationController>(screen));
    window->makeKeyAndVisible();
    Driver driver;
    driver.layout();
    EXPECT_EQ("Vistle Logs", screen->title());
    auto text_view = screen->logsView();
    ASSERT_NE(nullptr, text_view);
    EXPECT_FALSE(text_view->isEditable());
    // The last 512 KiB of the file (which now also holds the screen's own
    // log line about reading it).
    const std::string& shown = text_view->text();
    ASSERT_EQ(LogManager::kTailBytes, shown.size());
    EXPECT_NE(std::string::npos, shown.find("last line\n"));
    // It opens at the newest lines: the last one is in view.
    ASSERT_GT(text_view->frame().height(), 0);
    EXPECT_GT(text_view->contentOffset().y, 0);
    EXPECT_GE(text_view->contentOffset().y + text_view->frame().height() + text_view->font().lineHeight(),
              text_view->contentSize().height)
            << "offset " << text_view->contentOffset().y << ", height " << text_view->frame().height()
            << ", content " << text_view->contentSize().height;

    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << "after refresh\n";
    }
    screen->navigationItem().rightBarButtonItem()->perform();
    EXPECT_NE(std::string::npos, screen->logsView()->text().find("after refresh\n"));

    screen->navigationItem().leftBarButtonItem()->perform();
    driver.settle();
    auto* sheet = dynamic_cast<ActivityViewController*>(screen->navigationController()->presentedViewController());
    ASSERT_NE(nullptr, sheet);
    ASSERT_EQ(1u, sheet->activityItems().size());
    EXPECT_EQ(screen->logsView()->text(), sheet->activityItems()[0]);
}

TEST(LogsScreenTest, AnEmptyLogShowsNothing) {
    TempDir data;
    setenv("VISTLE_DATA_DIR", data.path().c_str(), 1);
    foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
    auto screen = std::make_shared<LogsViewController>();
    auto window = Window::create();
    window->setRootViewController(std::make_shared<NavigationController>(screen));
    window->makeKeyAndVisible();
    ASSERT_NE(nullptr, screen->logsView());
    EXPECT_EQ("", screen->logsView()->text());
}

// Presented over another screen, it has a way back to that screen.
TEST(LogsScreenTest, DoneLeavesTheScreen) {
    TempDir data;
    setenv("VISTLE_DATA_DIR", data.path().c_str(), 1);
    foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
    auto below = std::make_shared<ViewController>();
    below->setTitle("Below");
    auto window = Window::create();
    window->setRootViewController(std::make_shared<NavigationController>(below));
    window->makeKeyAndVisible();
    below->present(std::make_shared<NavigationController>(std::make_shared<LogsViewController>()), false);
    Driver driver;
    driver.settle();
    ASSERT_NE(nullptr, below->presentedViewController());
    std::string error;
    ASSERT_TRUE(driver.tap("Done", &error)) << error;
    driver.settle();
    EXPECT_EQ(nullptr, below->presentedViewController());
}
