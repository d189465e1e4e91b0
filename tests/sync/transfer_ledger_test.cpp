// The transfer ledger's progress and rate lines, with a fake clock so that
// the 100 ms throttle is checked without sleeping.
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/captured_output.h"
#include "client/line_printer.h"
#include "client/transfer_ledger.h"

using namespace std::chrono_literals;

namespace {

// The fake clock starts one hour past the clock's epoch and moves only when a test adds to it, so
// every interval the ledger measures is exact and no test has to sleep.
TransferLedger::Clock::time_point fake_now = TransferLedger::Clock::time_point(1h);

// Handed to the ledger as its time source, so each ReportProgress, ReportTransferRate and Reset
// reads whatever time the test set last.
TransferLedger::Clock::time_point read_fake_clock() {
    return fake_now;
}

class TransferLedgerTest : public testing::Test {
  protected:
    void SetUp() override {
        unsetenv("TERM");  // plain output: status lines are held until kept
        // Unset so that rate lines keep their full names; the one test that sets it checks that
        // the prefix is dropped, and SetUp clears it again before the next test.
        unsetenv("ANDROID_PRODUCT_OUT");
        output_ = std::make_shared<CapturedOutput>();
        // The scope holds output_, so lines the printer writes are collected there until TearDown
        // resets the scope.
        capture_ = std::make_unique<OutputCaptureScope>(output_);
    }
    void TearDown() override { capture_.reset(); }

    // With plain output a status line is only written once it is kept, so forcing that here makes
    // the captured text show the final status line.
    std::string Printed() {
        printer_.KeepStatusLine();
        return output_->Text();
    }

    // The ledger reads time only through read_fake_clock, which is what lets the tests step time
    // by hand.
    TransferLedger ledger_{&read_fake_clock};
    LinePrinter printer_;
    std::shared_ptr<CapturedOutput> output_;
    std::unique_ptr<OutputCaptureScope> capture_;
};

TEST_F(TransferLedgerTest, ProgressLineForms) {
    struct Case {
        const char* why;
        uint64_t expected_total;
        uint64_t transferred;
        bool several;
        uint64_t copied, total;
        const char* line;
    };
    // Worked cases: 50 of 200 expected bytes is 25%; with several files, 100 of 200 is 50% and the
    // per-file 10 of 100 is added as "10%"; an expected total of 0, or 201 bytes past an expected
    // 200, gives "?"; a file whose copied count (150) is past its own total (100) shows "150/?".
    const Case cases[] = {
            {"no total", 0, 123, false, 123, 0, "[   ?] n: 123/?"},
            {"single file", 200, 50, false, 50, 200, "[ 25%] n"},
            {"file list", 200, 100, true, 10, 100, "[ 50%] n: 10%"},
            {"more than expected", 200, 201, false, 201, 300, "[   ?] n"},
            {"a file that grew", 200, 150, false, 150, 100, "[ 75%] n: 150/?"},
            {"exactly all", 200, 200, true, 100, 100, "[100%] n: 100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from Reset and then sets the counters directly, and the clock moves a
        // full second so the 100 ms throttle never hides a case.
        ledger_.Reset();
        ledger_.expected_total_bytes = c.expected_total;
        ledger_.bytes_transferred = c.transferred;
        ledger_.several_files_expected = c.several;
        fake_now += 1s;
        ledger_.ReportProgress(printer_, "n", c.copied, c.total);
        EXPECT_EQ(ledger_.last_progress_line, c.line);
    }
}

TEST_F(TransferLedgerTest, ProgressIsThrottledAndUnchangedLinesAreNotPrinted) {
    ledger_.expected_total_bytes = 1000;
    ledger_.bytes_transferred = 100;
    // The first report is shown at once, and the time it took becomes the start of the throttle
    // interval.
    ledger_.ReportProgress(printer_, "f", 100, 1000);
    EXPECT_EQ(ledger_.last_progress_line, "[ 10%] f");
    const auto first_time = ledger_.last_progress_time;

    // 50 ms later: within the interval, nothing happens.
    fake_now += 50ms;
    // 200 of 1000 would read 20%, but only 50 ms have passed, so the line stays at 10%.
    ledger_.bytes_transferred = 200;
    ledger_.ReportProgress(printer_, "f", 200, 1000);
    EXPECT_EQ(ledger_.last_progress_line, "[ 10%] f");

    // 120 ms after the first line the text is due, but unchanged: not printed,
    // and the interval does not restart.
    fake_now += 70ms;
    // Dropping back to 105 bytes makes the text "[ 10%] f" again, equal to the last line; because
    // last_progress_time stays at first_time, a skipped duplicate does not restart the interval.
    ledger_.bytes_transferred = 105;
    ledger_.ReportProgress(printer_, "f", 105, 1000);
    EXPECT_EQ(ledger_.last_progress_time, first_time);

    // 130 ms have now passed since first_time, which is past 100 ms, so the 30% line is printed
    // and the interval restarts at the current time.
    fake_now += 10ms;
    ledger_.bytes_transferred = 300;
    ledger_.ReportProgress(printer_, "f", 300, 1000);
    EXPECT_EQ(ledger_.last_progress_line, "[ 30%] f");
    EXPECT_EQ(ledger_.last_progress_time, fake_now);
    // The 10% line was a status line that the 30% line replaced, so keeping it writes only the
    // last text.
    EXPECT_EQ(Printed(), "[ 30%] f\n");
}

TEST_F(TransferLedgerTest, RateLineWording) {
    ledger_.Reset();
    ledger_.files_transferred = 1;
    ledger_.ReportTransferRate(printer_, "one", TransferDirection::push);
    // One file takes the singular "file", and a non-empty name is followed by ": ". With no bytes
    // counted the rate part is left out.
    EXPECT_EQ(output_->Text(), "one: 1 file pushed, 0 skipped.\n");

    output_->Clear();
    ledger_.files_transferred = 3;
    ledger_.files_skipped = 1;
    // An empty name drops the prefix; three files give "files", and the pull direction gives
    // "pulled".
    ledger_.ReportTransferRate(printer_, "", TransferDirection::pull);
    EXPECT_EQ(output_->Text(), "3 files pulled, 1 skipped.\n");

    output_->Clear();
    ledger_.Reset();
    ledger_.files_transferred = 1;
    // Reset stamps the start time, and 2 s pass before the report: 2097152 bytes over 2 s is
    // 1048576 bytes a second, printed as 1.0 MB/s, with the byte count and the seconds to three
    // places.
    ledger_.bytes_transferred = 2097152;
    fake_now += 2s;
    ledger_.ReportTransferRate(printer_, "x", TransferDirection::push);
    EXPECT_EQ(output_->Text(), "x: 1 file pushed, 0 skipped. 1.0 MB/s (2097152 bytes in 2.000s)\n");
}

TEST_F(TransferLedgerTest, ProductFolderPrefixIsLeftOut) {
    // A name that starts with the ANDROID_PRODUCT_OUT value loses that prefix ("/out/system/x" is
    // shown as "/system/x"); any other name is printed unchanged.
    setenv("ANDROID_PRODUCT_OUT", "/out", 1);
    ledger_.files_transferred = 2;
    ledger_.ReportTransferRate(printer_, "/out/system/x", TransferDirection::push);
    ledger_.ReportTransferRate(printer_, "/elsewhere/x", TransferDirection::push);
    EXPECT_EQ(output_->Text(),
              "/system/x: 2 files pushed, 0 skipped.\n/elsewhere/x: 2 files pushed, 0 skipped.\n");
}

// expected_total_bytes is not one of the compared fields, since changing it leaves the ledgers
// equal, while a different files_skipped makes them unequal.
TEST_F(TransferLedgerTest, EqualityLooksAtTheThreeCounters) {
    TransferLedger other(&read_fake_clock);
    ledger_.expected_total_bytes = 5;
    EXPECT_TRUE(ledger_ == other);
    other.files_skipped = 1;
    EXPECT_TRUE(ledger_ != other);
}

}  // namespace
