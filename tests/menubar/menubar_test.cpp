// The menu bar over a mirrored SDL window (offscreen driver) on a manual
// clock: the trigger strip, the one-time guide, the bar's actions and how
// touches reach the display.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Foundation/Paths.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "SDLMenubarCategory.h"
#include "UIKit/Application.h"
#include "UIKit/Driver.h"
#include "UIKit/ImageView.h"
#include "UIKit/Label.h"
#include "UIKit/PngReader.h"
#include "UIKit/Renderer.h"
#include "UIKit/StackView.h"
#include "UIKit/Window.h"
#include "VistleClient.h"
#include "sdl_view_controller_category.h"
#include "support/temp_dir.h"

using uikit::Point;

namespace {

// The default mirror window size in points; pressBottom and the touch points depend on it.
constexpr int kWidth = 400;
constexpr int kHeight = 800;
constexpr const char* kGuideText = "Long Press To Show Menu Bar";

class MenubarTest : public ::testing::Test {
  protected:
    // Each test gets its own data directory, and the run loop gets a manual clock, so timers fire
    // only when the driver advances time.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(foundation::Paths::configure(data_.path(), &error)) << error;
        foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
        // Set before SDL_Init, so SDL picks the offscreen driver and no display is needed.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        // Installed before showWindow, which asserts that a key window exists once the SDL window
        // is shown.
        install_sdl_view_controller_category();
        install_sdl_menubar_category();
        showWindow();
    }
    void TearDown() override {
        hideWindow();
        SDL_Quit();
    }

    void showWindow(int width = kWidth) {
        // Created hidden and then shown, so the show event is queued for drain to pump.
        window_ = SDL_CreateWindow("run", 0, 0, width, kHeight, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        SDL_ShowWindow(window_);
        drain();
        ASSERT_NE(uikit::Application::shared().keyWindow(), nullptr);
        driver_.settle();
    }
    // Does nothing when no window is open, so TearDown works after tests that already closed it.
    void hideWindow() {
        if (!window_) return;
        SDL_HideWindow(window_);
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        driver_.settle();
    }

    // Pumps SDL and returns every pending event. Tests also call it before a step, to throw away
    // older events.
    static std::vector<SDL_Event> drain() {
        std::vector<SDL_Event> events;
        SDL_Event event;
        while (SDL_PollEvent(&event)) events.push_back(event);
        return events;
    }
    // Drains the whole queue and keeps only events of `type`; events of other types are lost.
    static std::vector<SDL_Event> eventsOfType(uint32_t type) {
        std::vector<SDL_Event> found;
        for (const SDL_Event& e : drain()) {
            if (e.type == type) found.push_back(e);
        }
        return found;
    }

    // A finger held on the bottom strip for `seconds`.
    void pressBottom(double seconds) {
        // Centred, 20 points above the bottom edge: (200, 780) in the default window.
        Point p{kWidth / 2.0, kHeight - 20};
        driver_.touchDown(p);
        driver_.advance(seconds);
        driver_.touchUp(p);
        driver_.settle();
    }

    // The bar counts as shown while a view labelled "Keyboard" exists.
    bool barShown() const { return driver_.find("Keyboard") != nullptr; }
    bool guideShown() const { return driver_.find(kGuideText) != nullptr; }

    void tap(const std::string& text) {
        std::string error;
        ASSERT_TRUE(driver_.tap(text, &error)) << error;
        driver_.settle();
    }

    TempDir data_;
    SDL_Window* window_ = nullptr;
    uikit::Driver driver_;
};

// The guide appears between 0.9 s and 1.1 s. Dismissing it opens the bar and, 0.3 s later, records
// the flag, so the next window in the process skips the guide and needs a 0.6 s press.
TEST_F(MenubarTest, GuideOnTheFirstRunOnlyAndLongPressOpensTheBar) {
    driver_.advance(0.9);
    EXPECT_FALSE(guideShown()) << "nothing before the first second";
    driver_.advance(0.2);
    EXPECT_TRUE(guideShown()) << driver_.dump();
    EXPECT_FALSE(barShown());

    tap(kGuideText);
    EXPECT_FALSE(foundation::UserDefaults::standard().boolForKey(SDLMirrorViewController::kGuideDidShowKey))
        << "the flag is recorded when the fade ends";
    driver_.advance(0.3);
    driver_.settle();
    EXPECT_TRUE(foundation::UserDefaults::standard().boolForKey(SDLMirrorViewController::kGuideDidShowKey));
    EXPECT_FALSE(guideShown());
    EXPECT_TRUE(barShown()) << driver_.dump();

    // A second run in the same process: no guide, and the long press works.
    hideWindow();
    showWindow();
    driver_.advance(1.1);
    EXPECT_FALSE(guideShown());
    EXPECT_FALSE(barShown());
    pressBottom(0.6);
    EXPECT_TRUE(barShown()) << driver_.dump();
}

// The columns of a drawing of `view` alone that hold ink (opaque pixels):
// first and last, -1 when none.
std::pair<int, int> inkColumns(uikit::View& view) {
    std::string error;
    SDL_Surface* surface = uikit::renderViewToSurface(view, 1, &error);
    EXPECT_NE(surface, nullptr) << error;
    if (!surface) return {-1, -1};
    int first = -1, last = -1;
    for (int y = 0; y < surface->h; ++y) {
        // The row start uses `pitch`, the surface's row stride, which can be wider than four bytes
        // times the width.
        const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
            if (row[x * 4 + 3] < 128) continue;
            if (first < 0 || x < first) first = x;
            last = std::max(last, x);
        }
    }
    SDL_FreeSurface(surface);
    return {first, last};
}

// The guide is a row in the strip: the icon beside the whole label, the two
// centred; the label is cut only where the strip has no room for it.
TEST_F(MenubarTest, TheGuideIsTheIconBesideItsWholeLabelCentredInTheStrip) {
    // The label drawn on its own, with all the room it wants.
    auto reference = std::make_shared<uikit::Label>();
    reference->setText(kGuideText);
    reference->setFont(uikit::Font::boldSystemFont(15));
    reference->setTextColor(uikit::Color::white());
    // A 1000-point frame, so the reference label is never cut; `whole` is its drawn width, e.g.
    // columns 12 to 211 give 200.
    reference->setFrame(uikit::Rect(0, 0, 1000, 60));
    auto [ref_first, ref_last] = inkColumns(*reference);
    ASSERT_GE(ref_first, 0) << "the label draws no text";
    const int whole = ref_last - ref_first + 1;

    struct Case {
        int width;
        bool room;  // the strip can hold icon, gap and whole label
    } cases[] = {{1280, true}, {kWidth, true}, {240, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("strip " + std::to_string(c.width) + " wide");
        hideWindow();
        showWindow(c.width);
        driver_.advance(1.1);
        // Layout runs before any frame is read, so the boxes reflect the new window width.
        driver_.layout();
        std::shared_ptr<uikit::View> label = driver_.find(kGuideText);
        ASSERT_NE(label, nullptr) << driver_.dump();
        auto* row = dynamic_cast<uikit::StackView*>(label->superview());
        ASSERT_NE(row, nullptr) << driver_.dump();
        ASSERT_EQ(row->arrangedSubviews().size(), 2u);
        uikit::View& icon = *row->arrangedSubviews()[0];
        ASSERT_NE(dynamic_cast<uikit::ImageView*>(&icon), nullptr) << driver_.dump();

        // Converting to nullptr gives window coordinates, so icon, label and strip can be compared
        // directly.
        uikit::Rect icon_box = icon.convertRect(icon.bounds(), nullptr);
        uikit::Rect label_box = label->convertRect(label->bounds(), nullptr);
        uikit::Rect strip = row->superview()->convertRect(row->superview()->bounds(), nullptr);
        EXPECT_EQ(icon_box.size, (uikit::Size{30, 30}));
        EXPECT_NEAR(label_box.minX() - icon_box.maxX(), 10, 0.01) << "10 points between icon and label";
        EXPECT_NEAR(icon_box.midY(), strip.midY(), 0.5) << "the icon beside the text, not above it";
        EXPECT_NEAR(label_box.midY(), strip.midY(), 0.5);
        EXPECT_GE(icon_box.minX(), strip.minX() - 0.01);
        EXPECT_LE(label_box.maxX(), strip.maxX() + 0.01);

        auto [first, last] = inkColumns(*label);
        ASSERT_GE(first, 0) << "the guide's label draws no text";
        if (c.room) {
            // The row is centred when the midpoint from the icon's left edge to the label's right
            // edge sits on the strip's centre line.
            EXPECT_NEAR((icon_box.minX() + label_box.maxX()) / 2, strip.midX(), 0.5) << "the row is centred";
            EXPECT_NEAR(last - first + 1, whole, 1) << "the whole label is drawn";
        } else {
            // A cut label must come out at least ten columns narrower than the reference.
            EXPECT_LT(last - first + 1, whole - 10) << "too narrow a strip cuts the label";
        }
    }
}

// The 0.6 s press opens the bar, and a second press leaves it open. A background tap closes the
// bar and also reaches the display, at normalized (0.5, 0.5) = (200/400, 400/800). A 0.2 s press
// on the strip passes its down and up through to the display.
TEST_F(MenubarTest, LongPressOpensTheBarShortPressAndTheBackgroundReachTheDisplay) {
    foundation::UserDefaults::standard().setBool(true, SDLMirrorViewController::kGuideDidShowKey);
    driver_.advance(1.1);
    EXPECT_FALSE(guideShown());
    pressBottom(0.6);
    EXPECT_TRUE(barShown());
    pressBottom(0.6);  // a further request while the bar is shown changes nothing
    EXPECT_TRUE(barShown());

    // Closed by a tap on the background, which the display also gets.
    drain();
    Point middle{kWidth / 2.0, kHeight / 2.0};
    driver_.touchDown(middle);
    driver_.touchUp(middle);
    driver_.settle();
    EXPECT_FALSE(barShown());
    std::vector<SDL_Event> downs = eventsOfType(SDL_FINGERDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].tfinger.windowID, SDL_GetWindowID(window_));
    EXPECT_FLOAT_EQ(downs[0].tfinger.x, 0.5f);
    EXPECT_FLOAT_EQ(downs[0].tfinger.y, 0.5f);

    // A short press on the strip is the display's.
    pressBottom(0.2);
    EXPECT_FALSE(barShown());
    std::vector<SDL_Event> events = drain();
    int fingerDowns = 0, fingerUps = 0;
    for (const SDL_Event& e : events) {
        fingerDowns += e.type == SDL_FINGERDOWN;
        fingerUps += e.type == SDL_FINGERUP;
    }
    EXPECT_EQ(fingerDowns, 1);
    EXPECT_EQ(fingerUps, 1);
}

// Each button sends Ctrl with H, B or S as one key-down. Its cell's background flashes visible and
// is clear again after 0.3 s.
TEST_F(MenubarTest, ButtonsSendNavigationKeysAndAnEmptyPartOfTheBarDoesNothing) {
    foundation::UserDefaults::standard().setBool(true, SDLMirrorViewController::kGuideDidShowKey);
    driver_.advance(1.1);
    EXPECT_FALSE(guideShown());
    pressBottom(0.6);
    ASSERT_TRUE(barShown());

    struct Case {
        const char* label;
        SDL_Keycode keycode;
    };
    for (const Case& c : {Case{"Home", SDLK_h}, Case{"Back", SDLK_b}, Case{"Switch", SDLK_s}}) {
        SCOPED_TRACE(c.label);
        drain();
        tap(c.label);
        std::vector<SDL_Event> downs = eventsOfType(SDL_KEYDOWN);
        ASSERT_EQ(downs.size(), 1u);
        EXPECT_EQ(downs[0].key.keysym.sym, c.keycode);
        EXPECT_TRUE(downs[0].key.keysym.mod & KMOD_CTRL);
        auto item = driver_.find(c.label);
        ASSERT_TRUE(item && item->superview());
        ASSERT_TRUE(item->superview()->backgroundColor().has_value());
        EXPECT_GT(item->superview()->backgroundColor()->resolved(uikit::UserInterfaceStyle::Light).alpha, 0) << "the item flashes";
        driver_.advance(0.3);
        driver_.settle();
        EXPECT_EQ(item->superview()->backgroundColor()->resolved(uikit::UserInterfaceStyle::Light).alpha, 0) << "and clears after 0.3 s";
        EXPECT_TRUE(barShown());
    }

    // Between two items, on the bar: neither closes it nor reaches the display.
    drain();
    // x = 2, 40 points above the bottom, falls on the bar between items; the touch keeps the bar
    // open and produces no finger event.
    Point onBar{2, kHeight - 40};
    driver_.touchDown(onBar);
    driver_.touchUp(onBar);
    driver_.settle();
    EXPECT_TRUE(barShown());
    EXPECT_TRUE(eventsOfType(SDL_FINGERDOWN).empty());
}

// Every item shows its icon (the theme's, beside the program), drawn light on
// the dark bar. VISTLE_SAVE_SCREENS=DIR keeps the picture as menubar.png.
TEST_F(MenubarTest, TheBarShowsItsIcons) {
    foundation::UserDefaults::standard().setBool(true, SDLMirrorViewController::kGuideDidShowKey);
    driver_.advance(1.1);
    pressBottom(0.6);
    ASSERT_TRUE(barShown());

    std::vector<uikit::ImageView*> icons;
    // Depth-first over subviews; the expected name order below follows this visit.
    std::function<void(uikit::View&)> visit = [&](uikit::View& view) {
        if (auto* icon = dynamic_cast<uikit::ImageView*>(&view); icon && icon->image()) icons.push_back(icon);
        for (const auto& child : view.subviews()) visit(*child);
    };
    visit(*uikit::Application::shared().keyWindow());
    std::vector<std::string> names;
    for (uikit::ImageView* icon : icons) {
        names.push_back(icon->image()->name());
        EXPECT_FALSE(icon->image()->path().empty()) << icon->image()->name() << " is in the bundle";
        // Every icon image is 24 points wide.
        EXPECT_EQ(icon->image()->size().width, 24) << icon->image()->name();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"BackIcon", "HomeIcon", "SwitchAppIcon", "KeyboardIcon",
                                               "DisconnectIcon"}));

    // The snapshot is taken at scale 2, so each box's point coordinates are doubled before the
    // pixels are read.
    const double scale = 2;
    const std::string path = data_.path() + "/menubar.png";
    std::string error;
    ASSERT_TRUE(driver_.snapshot(path, &error, scale)) << error;
    uikit::RGBAImage picture;
    ASSERT_TRUE(uikit::readPng(path, &picture, &error)) << error;
    for (uikit::ImageView* icon : icons) {
        uikit::Rect box = icon->convertRect(icon->bounds(), nullptr);
        int light = 0;
        for (int y = static_cast<int>(box.minY() * scale); y < static_cast<int>(box.maxY() * scale); ++y) {
            for (int x = static_cast<int>(box.minX() * scale); x < static_cast<int>(box.maxX() * scale); ++x) {
                // Pixels outside the picture are skipped, for boxes that reach past its edge.
                if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) continue;
                const uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
                // A pixel counts as light when red, green and blue are all above 200; each icon
                // needs more than 100 such pixels.
                light += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        }
        EXPECT_GT(light, 100) << icon->image()->name() << " is drawn";
    }
    if (const char* keep = getenv("VISTLE_SAVE_SCREENS")) {
        std::filesystem::create_directories(keep);
        std::filesystem::copy_file(path, std::string(keep) + "/menubar.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// A mirror window narrower than the bar's five items: they share the
// room, each within the window, and work.
TEST_F(MenubarTest, EveryItemOfTheBarIsInANarrowWindow) {
    foundation::UserDefaults::standard().setBool(true, SDLMirrorViewController::kGuideDidShowKey);
    // 300 points for five items: the loop checks they run left to right, stay inside the window
    // and are each more than 50 points wide.
    const int width = 300;
    hideWindow();
    showWindow(width);
    driver_.advance(1.1);
    Point bottom{width / 2.0, kHeight - 20};
    driver_.touchDown(bottom);
    driver_.advance(0.6);
    driver_.touchUp(bottom);
    driver_.settle();
    ASSERT_TRUE(barShown()) << driver_.dump();

    double right = 0;
    for (const char* label : {"Back", "Home", "Switch", "Keyboard", "Stop"}) {
        auto text = driver_.find(label);
        ASSERT_TRUE(text && text->superview()) << label;
        uikit::Rect item = text->superview()->convertRect(text->superview()->bounds(), nullptr);
        EXPECT_GE(item.minX(), right - 0.01) << label << " after the item before it";
        EXPECT_LE(item.maxX(), width + 0.01) << label << " within the window";
        EXPECT_GT(item.width(), 50) << label;
        right = item.maxX();
    }
    // Text input is stopped first, so the check after the tap shows that the tap started it.
    SDL_StopTextInput();
    tap("Keyboard");
    EXPECT_TRUE(SDL_IsTextInputActive());
}

TEST_F(MenubarTest, KeyboardStartsTextInputAndClosingTheBarStopsIt) {
    foundation::UserDefaults::standard().setBool(true, SDLMirrorViewController::kGuideDidShowKey);
    driver_.advance(1.1);
    pressBottom(0.6);
    ASSERT_TRUE(barShown());
    SDL_StopTextInput();
    tap("Keyboard");
    EXPECT_TRUE(SDL_IsTextInputActive());
    tap("Keyboard");  // a second tap keeps it open
    // A tap off the bar, at (200, 266.67), closes the bar and also stops the text input that
    // Keyboard started.
    Point middle{kWidth / 2.0, kHeight / 3.0};
    driver_.touchDown(middle);
    driver_.touchUp(middle);
    driver_.settle();
    EXPECT_FALSE(SDL_IsTextInputActive());
    EXPECT_FALSE(barShown());
}

TEST_F(MenubarTest, TheBarGoesAwayWithTheWindowAndTheKeyWindowReturns) {
    foundation::UserDefaults::standard().setBool(true, SDLMirrorViewController::kGuideDidShowKey);
    hideWindow();
    // A plain window becomes key first. The mirror window takes over as key, and hiding it gives
    // the key window back to this one.
    auto shell = uikit::Window::create();
    shell->makeKeyAndVisible();
    showWindow();
    EXPECT_NE(uikit::Application::shared().keyWindow(), shell.get());
    driver_.advance(1.1);
    pressBottom(0.6);
    ASSERT_TRUE(barShown());
    hideWindow();
    EXPECT_EQ(uikit::Application::shared().keyWindow(), shell.get());
    EXPECT_FALSE(barShown());
}

TEST_F(MenubarTest, AlwaysShownBarOpensByItselfAndStaysWhileTouchesReachTheDisplay) {
    // sharedClient is process-wide, so the flag is set back at the end of the test. With the flag
    // set, the bar appears at the 1 s mark where the guide would have appeared, and background
    // touches reach the display without closing it.
    VistleClient::sharedClient().setShouldAlwaysShowNavButtons(true);
    driver_.advance(0.9);
    EXPECT_FALSE(barShown());
    driver_.advance(0.2);
    EXPECT_TRUE(barShown()) << driver_.dump();
    EXPECT_FALSE(guideShown()) << "the bar takes the guide's place";

    drain();
    Point middle{kWidth / 2.0, kHeight / 2.0};
    driver_.touchDown(middle);
    driver_.touchUp(middle);
    driver_.settle();
    EXPECT_TRUE(barShown());
    EXPECT_EQ(eventsOfType(SDL_FINGERDOWN).size(), 1u);

    // Two fingers, one of them on the bar: nothing reaches the display.
    drain();
    Point onBar{2, kHeight - 40};
    // Finger 1 on the background goes down first and reaches the display. Once finger 2 lands on
    // the bar, nothing more reaches the display.
    driver_.touchDown(middle, 1);
    driver_.touchDown(onBar, 2);
    driver_.touchUp(onBar, 2);
    driver_.touchUp(middle, 1);
    driver_.settle();
    EXPECT_EQ(eventsOfType(SDL_FINGERDOWN).size(), 1u) << "only the first finger's own touch-down";
    VistleClient::sharedClient().setShouldAlwaysShowNavButtons(false);
}

}  // namespace
