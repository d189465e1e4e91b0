// The ADB-mode screen used as a person uses it, against a simulated device:
// host and port typed, Connect tapped; the progress overlay goes through its
// texts, the device is mirrored onto the display layer, and the overlay
// hides five seconds after the mirroring started, on a manual clock, or
// with a run that ends sooner. The terminal prompt beside it: a command is
// never held by a run, and commands are answered while a run starts and runs.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "AdbViewController.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "LogManager.h"
#include "SDLMenubarCategory.h"
#include "UIKit/Driver.h"
#include "UIKit/NavigationController.h"
#include "UIKit/ProgressHUD.h"
#include "UIKit/Prompt.h"
#include "UIKit/Window.h"
#include "app_fixture.h"
#include "client_hooks.h"
#include "display_hook.h"
#include "sdl_view_controller_category.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 60s;

// Moves a manual clock on in small steps while not paused. The runs of the
// main loop that wait for time to pass (the mirroring run's event pump, the
// wait before a run, the stop loop) then go on; paused, time stands still
// until the test moves it itself.
class ClockTicker {
  public:
    explicit ClockTicker(std::shared_ptr<foundation::ManualClock> clock)
        : clock_(std::move(clock)), thread_([this] { run(); }) {}
    ~ClockTicker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Once it returns, the clock moves only when the test moves it.
    void pause() {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = true;
    }
    // `step`: seconds of the clock per tick (about a millisecond).
    void resume(double step = 0.001) {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
        step_ = step;
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            if (!paused_) clock_->advance(step_);
            changed_.wait_for(lock, 1ms);
        }
    }

    std::shared_ptr<foundation::ManualClock> clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
    double step_ = 0.001;
    bool done_ = false;
    std::thread thread_;
};

// The terminal prompt on pipes: the script writes lines and reads the
// answers back.
class PipePrompt {
  public:
    PipePrompt() {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        std::string error;
        prompt_ = uikit::Prompt::attach(in[0], out[1], &error);
        EXPECT_NE(prompt_, nullptr) << error;
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (prompt_) {
            prompt_->setQuitHandler([] {});
            prompt_->start();
        }
    }
    ~PipePrompt() {
        prompt_.reset();
        close(input_);
        close(output_);
    }
    uikit::Prompt& prompt() { return *prompt_; }
    void send(const std::string& line) {
        std::string bytes = line + "\n";
        ASSERT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the prompt wrote up to its next "vistle> " (taken); false when it
    // did not come within `timeout`.
    bool nextAnswer(std::string* answer, std::chrono::milliseconds timeout = kWait) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t end = unread_.find(kPromptText);
            if (end != std::string::npos) {
                *answer = unread_.substr(0, end);
                unread_.erase(0, end + sizeof(kPromptText) - 1);
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                *answer = unread_;
                return false;
            }
            pollfd fd = {output_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) > 0) {
                char buffer[4096];
                ssize_t n = read(output_, buffer, sizeof(buffer));
                if (n > 0) unread_.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    // Sends `line` and returns its answer (what came before its prompt).
    std::string command(const std::string& line) {
        send(line);
        std::string answer;
        EXPECT_TRUE(nextAnswer(&answer)) << line << ": no answer; so far: " << answer;
        return answer;
    }

  private:
    static constexpr char kPromptText[] = "vistle> ";
    std::unique_ptr<uikit::Prompt> prompt_;
    int input_ = -1;
    int output_ = -1;
    std::string unread_;
};

class ScreenE2E : public AppTest {
  protected:
    void SetUp() override {
        // The screen sends standard output to the app's log file; the test's
        // own output comes back to the terminal at the end.
        fflush(stdout);
        saved_stdout_ = dup(STDOUT_FILENO);
        clock_ = std::make_shared<foundation::ManualClock>();
        foundation::RunLoop::main().setClock(clock_);
        ticker_ = std::make_unique<ClockTicker>(clock_);
        AppTest::SetUp();
        // As the application shell does at launch.
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        install_sdl_view_controller_category();
        install_sdl_menubar_category();
        set_hardware_decoding_enabled(true);
    }
    void TearDown() override {
        AppTest::TearDown();
        set_hardware_decoding_enabled(false);
        SDL_Quit();
        ticker_.reset();
        fflush(stdout);
        dup2(saved_stdout_, STDOUT_FILENO);
        close(saved_stdout_);
        if (HasFailure()) {
            fprintf(stderr, "--- app log ---\n%s\n", LogManager::sharedManager().recentLogs().c_str());
        }
    }

    // From the script: `work` on the main thread, waiting for its answer.
    template <class T>
    static T onMainWait(std::function<T()> work) {
        auto promise = std::make_shared<std::promise<T>>();
        std::future<T> answer = promise->get_future();
        onMain([promise, work] { promise->set_value(work()); });
        return answer.get();
    }

    // Main thread: the overlay's text on the screen, "<none>" without one.
    std::string hudText() const {
        auto hud = uikit::ProgressHUD::HUDForView(screen_->view().get());
        if (!hud) return "<none>";
        return hud->label()->attributedText() ? hud->label()->attributedText()->string : hud->label()->text();
    }
    // Main thread: notes the overlay's text.
    void noteHud() {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_.push_back(hudText());
    }
    std::vector<std::string> shown() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }

    // Main thread: the ADB-mode screen in the key window, its callbacks
    // wrapped so that the overlay's text is noted right after each change.
    void showScreen() {
        VistleClient& client = VistleClient::sharedClient();
        // The fixture's record of run ends stays, beside the screen's own.
        auto recorded = client.onVistleDisconnected();
        screen_ = std::make_shared<::ViewController>();
        window_ = uikit::Window::create();
        window_->setRootViewController(std::make_shared<uikit::NavigationController>(screen_));
        window_->makeKeyAndVisible();
        uikit::Driver().layout();

        auto ended = client.onVistleDisconnected();
        client.setOnVistleDisconnected([recorded, ended] {
            ended();
            recorded();
        });
        auto connecting = client.onADBConnecting();
        // Called on the main thread by the Connect action, right after the
        // first text went up.
        client.setOnADBConnecting([this, connecting](const std::string& target) {
            noteHud();
            connecting(target);
            onMain([this] { noteHud(); });
        });
        auto connected = client.onADBConnected();
        client.setOnADBConnected([this, connected](const std::string& serial) {
            connected(serial);
            onMain([this] { noteHud(); });
        });
        // Time stands still from just before the screen hears of the run
        // until the test moves it: the overlay's hiding is timed exactly.
        auto mirroring = client.onVistleConnected();
        client.setOnVistleConnected([this, mirroring] {
            if (pause_at_mirroring_) onMain([this] { ticker_->pause(); });
            mirroring();
            onMain([this] {
                noteHud();
                std::lock_guard<std::mutex> lock(mutex_);
                mirroring_since_ = clock_->now();
            });
        });
    }

    // Shows the screen, fills its form and taps Connect; true once the mirror
    // showed, with the test clock's time of that in *since.
    bool connectFromTheFormUntilMirrored(const std::string& port, double* since) {
        onMainWait<bool>([this] {
            showScreen();
            return true;
        });
        if (!type("adb-host", "127.0.0.1") || !type("adb-port", port)) return false;
        // Not waited for: the tap's own settling may already start the run.
        onMain([] {
            std::string error;
            if (!uikit::Driver().tap("Connect", &error)) ADD_FAILURE() << error;
        });
        return waitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            *since = mirroring_since_.value_or(-1);
            return mirroring_since_.has_value();
        }, kWait);
    }

    bool type(const std::string& key, const std::string& text) {
        return onMainWait<bool>([key, text] {
            uikit::Driver driver;
            std::string error;
            bool typed = driver.type(driver.findByOptionKey(key), text, &error);
            if (!typed) ADD_FAILURE() << key << ": " << error;
            return typed;
        });
    }

    int saved_stdout_ = -1;
    std::shared_ptr<foundation::ManualClock> clock_;
    std::unique_ptr<ClockTicker> ticker_;
    std::shared_ptr<::ViewController> screen_;
    std::shared_ptr<uikit::Window> window_;
    std::atomic<bool> pause_at_mirroring_{true};
    std::mutex mutex_;
    std::vector<std::string> shown_;
    std::optional<double> mirroring_since_;
};

TEST_F(ScreenE2E, ConnectFromTheScreenMirrorsTheDeviceAndTheOverlayHidesFiveSecondsLater) {
    devsim::DeviceSimulator* device = startDevice();
    const std::string port = std::to_string(device->port());
    runApp([&] {
        double since = 0;
        ASSERT_TRUE(connectFromTheFormUntilMirrored(port, &since));
        EXPECT_EQ(shown(), (std::vector<std::string>{"Starting..\n[Click to Cancel]",
                                                     "ADB\n🌐 Connecting..\n[Click to Cancel]",
                                                     "ADB\n✅ Connected!\n[Click to Cancel]",
                                                     "Vistle\n✅ Connected!\n[Click to Cancel]"}));

        // The overlay stays for five seconds of the clock, then goes.
        EXPECT_EQ("Vistle\n✅ Connected!\n[Click to Cancel]", onMainWait<std::string>([this, since] {
                      uikit::Driver().advance(since + 4.9 - clock_->now());
                      return hudText();
                  }));
        EXPECT_EQ("<none>", onMainWait<std::string>([this] {
                      uikit::Driver().advance(0.2);
                      return hudText();
                  }));

        // The device streams its screen, and the pictures reach the display.
        ticker_->resume();
        EXPECT_EQ(serverStarts(device).size(), 1u);
        EXPECT_TRUE(waitUntil([] {
            return onMainWait<bool>([] {
                auto layer = shared_display_layer();
                return layer && layer->frameCount() >= 3;
            });
        }, kWait));

        onMain([] { VistleClient::sharedClient().stopVistle(); });
        ASSERT_TRUE(callbacks_.waitForCount("disconnected", 1, kWait));
        ASSERT_TRUE(waitUntil([this] { return !client().isRunActive(); }, kWait));
    });
    EXPECT_EQ(client().status(), ClientStatusStopped);
    std::string log = LogManager::sharedManager().recentLogs();
    EXPECT_NE(log.find("ADB Status Updated: 127.0.0.1:" + port + " - device"), std::string::npos) << log;
}

// A prompt command that lets the screen settle just as a connect has
// reached its device (the run's start is queued): the command is answered
// at once and the run starts after it, not inside it, where it would hold
// the command, and every line after it, until the run's end. Commands are
// then answered while the run starts and while it runs.
TEST_F(ScreenE2E, APromptCommandIsAnsweredBeforeARunItsWaitMeetsStarts) {
    devsim::DeviceSimulator* device = startDevice();
    const std::string port = std::to_string(device->port());
    pause_at_mirroring_ = false;
    runApp([&] {
        onMainWait<bool>([this] {
            showScreen();
            return true;
        });
        // The prompt lives on the main thread, as in the app: it is made and
        // ended there.
        auto terminal = onMainWait<std::shared_ptr<PipePrompt>>([] { return std::make_shared<PipePrompt>(); });
        struct EndOnMain {
            std::function<void()> end;
            ~EndOnMain() { end(); }
        } ending{[&] {
            onMainWait<bool>([&] {
                terminal.reset();
                return true;
            });
        }};
        std::string greeting;
        ASSERT_TRUE(terminal->nextAnswer(&greeting)) << greeting;
        EXPECT_EQ(terminal->command("type key:adb-host 127.0.0.1"), "ok\n");
        EXPECT_EQ(terminal->command("type key:adb-port " + port), "ok\n");

        struct Seen {
            std::string answer;
            bool run_began = false;
        };
        auto seen = std::make_shared<std::promise<Seen>>();
        std::future<Seen> result = seen->get_future();
        const std::string ready = "ADB Status Updated: 127.0.0.1:" + port + " - device";
        onMain([&, seen] {
            uikit::Driver driver;
            std::string error;
            if (!driver.tap("Connect", &error)) ADD_FAILURE() << error;
            // Held here, the loop not run, until the connect has queued its
            // report of the device: the command below meets it, and the
            // run's start that it queues, in its wait.
            EXPECT_TRUE(waitUntil([&] {
                return LogManager::sharedManager().recentLogs().find(ready) != std::string::npos &&
                       foundation::RunLoop::main().hasQueuedTasks();
            }, kWait));
            Seen now;
            // The overlay covers the form now; a URL handed over lets the
            // screen settle all the same.
            now.answer = terminal->prompt().execute("open-url https://example.invalid/");
            now.run_began = client().isRunActive() || !serverStarts(device).empty();
            seen->set_value(now);
        });
        // The command has its answer before the run connects; one that holds
        // the run is let go by ending the run.
        bool mirroring = false;
        waitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            mirroring = mirroring_since_.has_value();
            return mirroring || result.wait_for(0s) == std::future_status::ready;
        }, kWait);
        if (result.wait_for(0s) != std::future_status::ready) {
            ADD_FAILURE() << (mirroring ? "the run runs inside the command" : "the command has no answer");
            onMain([] { VistleClient::sharedClient().stopVistle(); });
        }
        Seen command = result.get();
        EXPECT_EQ(command.answer, "not handled\n");
        EXPECT_FALSE(command.run_began) << "the run began inside the command";

        // While the run starts (it begins right after that command) ...
        std::string screen = terminal->command("dump");
        EXPECT_NE(screen.find("@0 "), std::string::npos) << screen;
        EXPECT_TRUE(client().isRunActive()) << "answered after the run";
        // ... and while it runs.
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return mirroring_since_.has_value();
        }, kWait));
        for (int i = 0; i < 3; ++i) {
            screen = terminal->command("dump");
            EXPECT_NE(screen.find("@0 "), std::string::npos) << screen;
        }
        EXPECT_TRUE(client().isRunActive()) << "answered after the run";
        EXPECT_EQ(serverStarts(device).size(), 1u);

        onMain([] { VistleClient::sharedClient().stopVistle(); });
        ASSERT_TRUE(waitUntil([this] { return !client().isRunActive(); }, kWait));
    });
}

// How a person ends a run: the menu bar's Stop, or the mirror window's close.
enum class RunEnd { Stop, WindowClose };

const char* nameOf(RunEnd how) {
    return how == RunEnd::Stop ? "Stop" : "WindowClose";
}

void PrintTo(RunEnd how, std::ostream* out) {
    *out << nameOf(how);
}

class ShortRunE2E : public ScreenE2E, public testing::WithParamInterface<RunEnd> {
  protected:
    static void endRun(RunEnd how) {
        if (how == RunEnd::Stop) {
            onMain([] { VistleClient::sharedClient().stopVistle(); });
            return;
        }
        SDL_Event close = {};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        ASSERT_EQ(SDL_PushEvent(&close), 1) << SDL_GetError();
    }
};

// A run ended a second after its mirror showed, well inside the five seconds
// its overlay would stay: the overlay goes with the run, and a click on the
// form half a second later reaches the field under it.
TEST_P(ShortRunE2E, TheRunsOverlayGoesWithItAndTheFormTakesClicks) {
    devsim::DeviceSimulator* device = startDevice();
    const std::string port = std::to_string(device->port());
    runApp([&] {
        double since = 0;
        ASSERT_TRUE(connectFromTheFormUntilMirrored(port, &since));
        EXPECT_EQ("Vistle\n✅ Connected!\n[Click to Cancel]", onMainWait<std::string>([this, since] {
                      uikit::Driver().advance(since + 1 - clock_->now());
                      return hudText();
                  }));

        // The stop waits in short runs of the clock: it moves, slowly, so
        // that the overlay's own five seconds stay far off.
        ticker_->resume(0.0001);
        endRun(GetParam());
        ASSERT_TRUE(waitUntil([this] { return !client().isRunActive(); }, kWait));
        ticker_->pause();
        struct Click {
            double after;
            std::string hud;
            std::string error;
            bool editing;
        };
        Click click = onMainWait<Click>([this, since] {
            uikit::Driver driver;
            driver.advance(0.5);
            Click done{clock_->now() - since, hudText(), "", false};
            std::shared_ptr<uikit::View> field = driver.findByOptionKey("max-size");
            if (!driver.tap(field, &done.error)) return done;
            done.editing = field->isFirstResponder();
            return done;
        });
        EXPECT_LT(click.after, 4.5) << "the clock ran on to the overlay's own end: the check says nothing";
        EXPECT_EQ(click.hud, "<none>");
        EXPECT_EQ(click.error, "");
        EXPECT_TRUE(click.editing) << "the click reached the field";
        ticker_->resume();
    });
    EXPECT_EQ(serverStarts(device).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(StopOrClose, ShortRunE2E, testing::Values(RunEnd::Stop, RunEnd::WindowClose),
                         [](const testing::TestParamInfo<RunEnd>& info) { return std::string(nameOf(info.param)); });

}  // namespace
