#include "LogsViewController.h"

#include <stdlib.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "Foundation/FileSystem.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "LogManager.h"
#include "UIKit/ActivityViewController.h"
#include "UIKit/Driver.h"
#include "UIKit/NavigationController.h"
#include "UIKit/NavigationItem.h"
#include "UIKit/Renderer.h"
#include "UIKit/TextField.h"
#include "UIKit/Window.h"
#include "support/ink.h"
#include "support/long_log_lines.h"
#include "support/pixel_contrast.h"
#include "support/temp_dir.h"

using namespace uikit;

namespace {

// A picture of a rendered surface.
PixelGrid<RgbPixel> gridOf(SDL_Surface* surface) {
    return {surface->w, surface->h, [surface](int x, int y) { return surfacePixel(surface, x, y); }};
}

// The text view as drawn shows the log's end: text reaches down to its last
// line or the one above it (the empty line after the log's final line
// break), and every line band above holds text too.
void expectTextAtTheTail(TextView& view) {
    std::string error;
    SDL_Surface* surface = renderViewToSurface(view, 1, &error);
    ASSERT_NE(nullptr, surface) << error;
    RgbPixel background = surfacePixel(surface, 2, surface->h / 2);  // in the left inset
    const double line = view.font().lineHeight();
    const std::string state = "offset " + std::to_string(view.contentOffset().y) + ", content " +
                              std::to_string(view.contentSize().height);
    int y = lowestInkRow(gridOf(surface), surface->h, background);
    EXPECT_GE(y, surface->h - TextView::kVerticalInset - 2 * line) << "the newest lines are not in view: " << state;
    int bands = 0;
    while (y >= 0 && y > 2 * line) {
        int above = lowestInkRow(gridOf(surface), static_cast<int>(y - line), background);
        EXPECT_GE(above, y - 2 * line) << "no text in the line band above row " << y << ": " << state;
        if (above < 0) break;
        y = above;
        ++bands;
    }
    EXPECT_GT(bands, 20);
    SDL_FreeSurface(surface);
}

}  // namespace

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
    // The text shown, from its first whole line on (the tail was cut inside
    // a line); compared whole, without printing half a megabyte.
    const std::string& text = screen->logsView()->text();
    EXPECT_TRUE(text.substr(text.find('\n') + 1) == sheet->activityItems()[0]);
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

// A log of long wrapping lines (a real one is about 58 KB): its tail shows
// when the screen opens and after Refresh, in both interface styles.
TEST(LogsScreenTest, ALongLogOfWrappingLinesOpensAtItsNewestLinesInBothStyles) {
    TempDir data;
    setenv("VISTLE_DATA_DIR", data.path().c_str(), 1);
    foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
    const std::string path = LogManager::sharedManager().logPath();
    for (int style : {1, 2}) {
        SCOPED_TRACE(style == 1 ? "light" : "dark");
        foundation::UserDefaults::standard().setInteger(style, "savedUserInterfaceStyle");
        appendLongLogLines(path, 29 * 1024);
        auto screen = std::make_shared<LogsViewController>();
        auto window = Window::create();
        window->setRootViewController(std::make_shared<NavigationController>(screen));
        window->makeKeyAndVisible();
        Driver driver;
        driver.layout();
        auto text_view = screen->logsView();
        ASSERT_NE(nullptr, text_view);
        ASSERT_GT(text_view->text().size(), 29u * 1024);
        EXPECT_NO_FATAL_FAILURE(expectTextAtTheTail(*text_view));

        appendLongLogLines(path, 4 * 1024);
        screen->navigationItem().rightBarButtonItem()->perform();
        driver.layout();
        EXPECT_NO_FATAL_FAILURE(expectTextAtTheTail(*text_view));
    }
}

namespace {

// The first view of type T in the tree under `view`, depth first.
template <typename T>
std::shared_ptr<T> findView(const std::shared_ptr<View>& view) {
    if (auto found = std::dynamic_pointer_cast<T>(view)) return found;
    for (const auto& child : view->subviews()) {
        if (auto found = findView<T>(child)) return found;
    }
    return nullptr;
}

}  // namespace

// The share sheet of a log longer than the tail: what it shows and saves
// starts at a line of the log, its field's text sits inside its border, and
// nothing is drawn in the preview's margin below its last line.
TEST(LogsScreenTest, TheShareSheetStartsAtALineAndIsDrawnClean) {
    TempDir data;
    setenv("VISTLE_DATA_DIR", data.path().c_str(), 1);
    foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
    const std::string path = LogManager::sharedManager().logPath();
    {
        // Lines that fit the width keep laying out the half megabyte cheap.
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; out.tellp() < static_cast<std::streamoff>(LogManager::kTailBytes + 64 * 1024); ++i) {
            out << "2026-12-15 15:40:19.352 vistle[677:680] line " << i << "\n";
        }
    }
    std::string error;
    const std::string log = foundation::readFile(path, &error).value_or("");
    ASSERT_GT(log.size(), LogManager::kTailBytes) << error;
    ASSERT_NE('\n', log[log.size() - LogManager::kTailBytes - 1]) << "the tail must begin inside a line";

    auto screen = std::make_shared<LogsViewController>();
    auto window = Window::create();
    window->setRootViewController(std::make_shared<NavigationController>(screen));
    window->makeKeyAndVisible();
    Driver driver;
    driver.layout();
    screen->navigationItem().leftBarButtonItem()->perform();
    driver.settle();
    driver.layout();
    auto* sheet = dynamic_cast<ActivityViewController*>(screen->navigationController()->presentedViewController());
    ASSERT_NE(nullptr, sheet);
    ASSERT_EQ(1u, sheet->activityItems().size());
    const std::string shared = sheet->activityItems()[0];
    const std::string line_start = "2026-12-15 15:40:19.352 vistle[677:680] line ";
    EXPECT_EQ(0u, shared.rfind(line_start, 0)) << shared.substr(0, 80);
    ASSERT_LT(shared.size(), log.size());
    EXPECT_EQ(log.substr(log.size() - shared.size()), shared) << "the log's end, from a line on";
    EXPECT_EQ('\n', log[log.size() - shared.size() - 1]);

    auto preview = findView<TextView>(sheet->view());
    auto field = findView<TextField>(sheet->view());
    ASSERT_NE(nullptr, preview);
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(0u, preview->text().rfind(line_start, 0)) << preview->text().substr(0, 80);

    constexpr double scale = 2;
    SDL_Surface* surface = renderViewToSurface(*window, scale, &error);
    ASSERT_NE(nullptr, surface) << error;
    auto px = [&](double points) { return static_cast<int>(std::lround(points * scale)); };
    RgbPixel background = surfacePixel(surface, 2, px(preview->convertRect(preview->bounds(), nullptr).midY()));

    // The preview's bottom margin: no tips of a line below the last one.
    Rect shown = preview->convertRect(preview->bounds(), nullptr);
    EXPECT_FALSE(inkInPixels(gridOf(surface), px(shown.minX()), px(shown.maxX()),
                             px(shown.maxY() - TextView::kVerticalInset) + 1, px(shown.maxY()), background))
            << "pixels drawn in the preview's bottom margin";
    // ... while its text reaches down to its last line.
    int lowest = lowestInkRow(gridOf(surface), px(shown.maxY() - TextView::kVerticalInset) + 1, background);
    EXPECT_GT(lowest, px(shown.maxY() - TextView::kVerticalInset - preview->font().lineHeight()));

    // The field's placeholder starts inside its border, not against it.
    Rect box = field->convertRect(field->bounds(), nullptr);
    int leftmost = -1;
    for (int x = px(box.minX()) + 3; x < px(box.maxX()) - 3 && leftmost < 0; ++x) {
        for (int y = px(box.minY()) + 3; y < px(box.maxY()) - 3; ++y) {
            if (isInk(surfacePixel(surface, x, y), background)) {
                leftmost = x;
                break;
            }
        }
    }
    ASSERT_GE(leftmost, 0) << "no placeholder drawn";
    EXPECT_GE(leftmost, px(box.minX() + 4)) << "the placeholder touches the field's left border";
    SDL_FreeSurface(surface);

    // The saved file holds what was shared.
    const std::string saved = data.path() + "/shared.log";
    ASSERT_TRUE(sheet->saveItemsTo(saved, &error)) << error;
    EXPECT_EQ(shared, foundation::readFile(saved, &error).value_or(""));
}
