// The captured output of command lines and the status-line printer.
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli_test_support.h"
#include "client/captured_output.h"
#include "client/commandline.h"
#include "client/line_printer.h"
#include "support/thread_ending.h"

namespace {

// Runs body inside a command line capture on a thread of its own and
// returns what it captured.
template <typename Body>
std::string captured_by(Body body) {
    // The text is read on the worker thread before end_command_line_output, while the capture
    // begun there is still the thread's own; the join then makes it safe to return.
    std::string text;
    std::thread worker([&] {
        CapturedOutput* output = begin_command_line_output();
        body();
        text = output->Text();
        end_command_line_output();
    });
    worker.join();
    return text;
}

std::string last_output() {
    // The returned buffer is released with free, so it is copied into a std::string before that.
    char* text = adb_commandline_last_output();
    std::string copy = text;
    free(text);
    return copy;
}

// No server is started here; the environment keeps it that way should a
// command line ever need one.
class CapturedOutputTest : public testing::Test {
  protected:
    CliEnvironment environment_;
};

TEST_F(CapturedOutputTest, WriteIsCutAtTheFirstNul) {
    struct Case {
        const char* data;
        size_t size;
        const char* expected;
    };
    // Each write stops at the first NUL or at size, whichever comes first: "ab\0cd" with size 5
    // keeps "ab", a leading NUL keeps nothing, a null pointer keeps nothing, and size 4 of
    // "abcdef" keeps "abcd".
    const Case cases[] = {
            {"ab\0cd", 5, "ab"},
            {"\0x", 2, ""},
            {nullptr, 3, ""},
            {"abcdef", 4, "abcd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(captured_by([&] { adb_output_fwrite(c.data, 1, c.size, stdout); }), c.expected)
                << c.size;
    }
}

TEST_F(CapturedOutputTest, BothStreamsInterleaveInCallOrder) {
    std::string text = captured_by([] {
        // Writes to stdout and stderr, and the unformatted append, all land in one text in call
        // order. The same text is what last_output() returns once the capture ends.
        adb_output_printf("one %d\n", 1);
        adb_output_fprintf(stderr, "two %s\n", "2");
        adb_output_fwrite("three\n", 1, 6, stdout);
        adb_output_append("four");
    });
    EXPECT_EQ(text, "one 1\ntwo 2\nthree\nfour");
    EXPECT_EQ(last_output(), "one 1\ntwo 2\nthree\nfour");
}

TEST_F(CapturedOutputTest, LongTextsAreNotCut) {
    // The text is far longer than a typical fixed formatting buffer, so this checks that the
    // formatted result is kept whole.
    std::string long_text(100000, 'x');
    EXPECT_EQ(captured_by([&] { adb_output_printf("%s", long_text.c_str()); }), long_text);
}

// Two command lines that overlap in time: each keeps only its own text, and
// the one that started last is the most recent.
TEST_F(CapturedOutputTest, OverlappingCommandLinesKeepTheirOwnText) {
    std::mutex mutex;
    std::condition_variable changed;
    int step = 0;
    // The steps force one order: first prints, then second begins and prints, then first prints
    // again, then second prints, reads and ends. First ends only after that, yet last_output()
    // holds second's text.
    auto wait_for_step = [&](int wanted) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return step >= wanted; });
    };
    auto next_step = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++step;
        changed.notify_all();
    };

    std::string first_text;
    std::string second_text;
    std::thread first([&] {
        CapturedOutput* output = begin_command_line_output();
        adb_output_printf("first 1\n");
        next_step();  // 1
        wait_for_step(2);
        adb_output_printf("first 2\n");
        next_step();  // 3
        wait_for_step(4);
        first_text = output->Text();
        end_command_line_output();
    });
    std::thread second([&] {
        wait_for_step(1);
        CapturedOutput* output = begin_command_line_output();
        adb_output_printf("second 1\n");
        next_step();  // 2
        wait_for_step(3);
        adb_output_printf("second 2\n");
        second_text = output->Text();
        end_command_line_output();
        next_step();  // 4
    });
    first.join();
    second.join();

    EXPECT_EQ(first_text, "first 1\nfirst 2\n");
    EXPECT_EQ(second_text, "second 1\nsecond 2\n");
    EXPECT_EQ(last_output(), "second 1\nsecond 2\n");
}

// A helper thread of a command prints into its command line's text.
TEST_F(CapturedOutputTest, HelperThreadsPrintIntoTheirCommandLine) {
    std::string text = captured_by([] {
        // The helper has no capture of its own. The shared pointer is handed to it, and the scope
        // attaches the helper's prints to that capture. Joining before "from command" fixes the
        // order of the two lines.
        std::shared_ptr<CapturedOutput> output = current_captured_output();
        std::thread helper([output] {
            OutputCaptureScope scope(output);
            adb_output_printf("from helper\n");
        });
        helper.join();
        adb_output_printf("from command\n");
    });
    EXPECT_EQ(text, "from helper\nfrom command\n");
}

TEST_F(CapturedOutputTest, FatalEndsTheThreadAndLeavesItsMessage) {
    // The check is skipped where a thread cannot be ended from inside.
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    bool returned = false;
    std::thread worker([&] {
        begin_command_line_output();
        adb_output_printf("before\n");
        // This ends the thread, so returned stays false. The message is added after "before\n"
        // with no line end.
        adb_output_fatal("bad %s", "thing");
        returned = true;
    });
    worker.join();
    EXPECT_FALSE(returned);
    EXPECT_EQ(last_output(), "before\nbad thing");

    // Nothing was left locked: another command line captures as usual.
    EXPECT_EQ(captured_by([] { adb_output_printf("next\n"); }), "next\n");
    EXPECT_EQ(last_output(), "next\n");
}

class LinePrinterTest : public testing::Test {
  protected:
    CliEnvironment environment_;  // also leaves TERM unset
};

TEST_F(LinePrinterTest, PlainOutputHoldsTheLastStatusLine) {
    std::string text = captured_by([] {
        LinePrinter printer;
        // Without a terminal only the latest status line is held, and "a" is replaced by "b". The
        // first KeepStatusLine prints "b\n" after the "|". The second has nothing held and prints
        // nothing.
        printer.PrintLine("a", LineKind::Status);
        printer.PrintLine("b", LineKind::Status);
        adb_output_printf("|");
        printer.KeepStatusLine();
        adb_output_printf("|");
        printer.KeepStatusLine();
    });
    EXPECT_EQ(text, "|b\n|");
}

TEST_F(LinePrinterTest, PlainOutputPrintsWarningsAndErrorsAtOnce) {
    std::string text = captured_by([] {
        LinePrinter printer;
        // The held status line is never kept, so it never appears. Warnings and errors print at
        // once, each with a line end.
        printer.PrintLine("progress", LineKind::Status);
        printer.PrintLine("careful", LineKind::Warning);
        printer.PrintLine("broken", LineKind::Error);
    });
    EXPECT_EQ(text, "careful\nbroken\n");
}

// On a terminal a status line is redrawn in place and fitted to its width.
TEST_F(LinePrinterTest, SmartTerminalRedrawsStatusLines) {
    int master = -1;
    int slave = -1;
    // The 11-column width is what the status line is fitted to below.
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = 11;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // Standard input and output are saved, then pointed at the pty slave so the printer sees a
    // terminal. They are restored before the expectation, so a failure cannot leave them
    // redirected.
    int saved_stdin = dup(STDIN_FILENO);
    int saved_stdout = dup(STDOUT_FILENO);
    // Anything buffered for the old standard output is flushed before the descriptor is replaced.
    fflush(stdout);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("TERM", "xterm", 1);

    std::string text = captured_by([] {
        LinePrinter printer;
        printer.PrintLine("abcdefghijklmnopqrst", LineKind::Status);
        printer.PrintLine("done", LineKind::Error);
        printer.PrintLine("again", LineKind::Status);
        printer.KeepStatusLine();
        printer.KeepStatusLine();
    });

    dup2(saved_stdin, STDIN_FILENO);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdin);
    close(saved_stdout);
    close(slave);
    close(master);

    // Each status line starts with "\r" and ends with "\x1b[K", which clears the rest of the row.
    // The error line overwrites it with "\r" and ends with "\n". Only the first KeepStatusLine
    // adds the "\n" after "again".
    EXPECT_EQ(text, "\rabcd...qrst\x1b[K\rdone\n\ragain\x1b[K\n");
}

TEST(ElideMiddleTest, CutsTheMiddleOutOfTextsThatDoNotFit) {
    struct Case {
        std::string text;
        size_t width;
        std::string expected;
    };
    // At width 11 the text keeps 4 bytes from each end around the 3 dots: 4 + 3 + 4 = 11. Widths
    // of 4 or less leave only the dots, even for empty text.
    const Case cases[] = {
            {"abcdefghijklmnopqrst", 11, "abcd...qrst"},
            {"abcdefghijklmnopqrst", 23, "abcdefghijklmnopqrst"},
            {"abcdefghijklmnopqrst", 22, "abcdefghi...lmnopqrst"},
            {"abcdefghijklmnopqrst", 3, "..."},
            {"abcdefghijklmnopqrst", 4, "..."},
            {"abcdefghijklmnopqrst", 0, "..."},
            {"", 0, "..."},
            {"ab", 5, "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(elide_middle(c.text, c.width), c.expected) << c.text << " " << c.width;
    }
}

}  // namespace
