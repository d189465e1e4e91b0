// The install client's own pieces: the quick check, signature loading with
// its limits and messages, the base64 text, and the result watch.
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "apk_fixture.h"
#include "client/incremental.h"

using android::base::unique_fd;
using incremental::IncrementalInstallResult;

namespace {

// What the code wrote to one of the process's descriptors meanwhile.
class Capture {
  public:
    // Flushes every stdio stream before redirecting, so text buffered earlier goes to the real
    // descriptor and not into the capture. A duplicate of the original descriptor is kept so that
    // Finish can put it back.
    explicit Capture(int fd) : fd_(fd) {
        fflush(nullptr);
        saved_.reset(dup(fd));
        dup2(file_.fd, fd);
    }
    // Flushes again so that text buffered during the capture reaches the file, then restores the
    // original descriptor before reading. The text is read back by the file's path, so the
    // descriptor left in file_ does not affect what is read.
    std::string Finish() {
        fflush(nullptr);
        dup2(saved_.get(), fd_);
        std::string text;
        android::base::ReadFileToString(file_.path, &text);
        return text;
    }

  private:
    int fd_;
    // Receives everything written to fd_ between construction and Finish.
    TemporaryFile file_;
    // Owns the duplicate of the original descriptor; Finish copies it back onto fd_.
    unique_fd saved_;
};

class SignatureTest : public testing::Test {
  protected:
    // Writes size random bytes into dir_ and returns the path. The size is also passed as
    // random_bytes's second argument.
    std::string Package(const std::string& name, size_t size) {
        std::string path = std::string(dir_.path) + "/" + name;
        write_file(path, random_bytes(size, static_cast<uint32_t>(size)));
        return path;
    }

    TemporaryDir dir_;
};

TEST_F(SignatureTest, EncodedSignatureOfASmallApk) {
    const std::string apk = Package("app.apk", 5000);
    // Version 2, four bytes of hashing information, no signing information,
    // one tree block.
    write_file(apk + ".idsig", signature_file(5000, "HASH", "", 4096));

    // With silent false, this returns the opened descriptor together with the signature already
    // turned into base64 text.
    auto [fd, text] = incremental::load_encoded_signature(5000, apk, false);
    EXPECT_TRUE(fd.ok());
    const std::string bytes = signature_bytes("HASH", "");
    // The 12 raw bytes encode to exactly 16 base64 characters (12 / 3 * 4) with no padding. The
    // text must carry no NUL and no line break.
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(text, base64_text(bytes));
    EXPECT_EQ(text.size(), 16u);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// Each case runs twice, once loud and once silent. Silent calls must print nothing whatever the
// outcome, while loud calls print the case's message exactly.
TEST_F(SignatureTest, LimitsAndTheirMessages) {
    const std::string apk = Package("app.apk", 5000);
    const std::string signature_path = apk + ".idsig";
    struct Case {
        std::string name;
        std::string file;  // empty: no signature file
        bool opened;
        size_t bytes;
        std::string message;
    };
    // The first two files differ by one signing byte, which puts them exactly at and one byte over
    // the 8096 limit. The tree case claims 8192 tree bytes where a 5000-byte APK expects 4096. The
    // negative case follows version 2 with an all-ones length field.
    const Case cases[] = {
            {"8096 bytes", signature_file(5000, std::string(4000, 'h'), std::string(4084, 's')),
             true, 8096, ""},
            {"8097 bytes", signature_file(5000, std::string(4000, 'h'), std::string(4085, 's')),
             true, 0, "Signature is too long: 8097. Max allowed is 8096. Abort.\n"},
            {"tree of the wrong size", signature_file(5000, "h", "s", 8192), true, 0,
             "Verity tree size mismatch in signature file: " + signature_path +
                     " [was 8192, expected 4096].\n"},
            {"negative length", std::string("\2\0\0\0\xff\xff\xff\xff", 8), true, 0,
             "Invalid signature format. Abort.\n"},
            {"no signature file", "", false, 0,
             "Failed to stat signature file " + signature_path + ".\n"},
    };
    for (const Case& c : cases) {
        // Removing the file first stops the previous case's signature from leaking into the "no
        // signature file" case.
        unlink(signature_path.c_str());
        if (!c.file.empty()) write_file(signature_path, c.file);
        for (bool silent : {false, true}) {
            Capture err(STDERR_FILENO);
            auto [fd, bytes] = incremental::load_signature(5000, apk, silent);
            // Finish runs before the checks so that only the loader's own output is compared.
            std::string message = err.Finish();
            // A file that opens but is refused still yields an open descriptor; only the returned
            // bytes come back empty.
            EXPECT_EQ(fd.ok(), c.opened) << c.name;
            EXPECT_EQ(bytes.size(), c.bytes) << c.name;
            EXPECT_EQ(message, silent ? "" : c.message) << c.name;
        }
    }
}

// Only existence is checked: an empty .idsig counts, and the .APK suffix is matched regardless of
// case. A listed file that does not exist makes the answer false even when it is not an APK. The
// check must never write to standard error.
TEST_F(SignatureTest, QuickCheckNeedsASignatureBesideEveryApk) {
    const std::string signed_apk = Package("signed.apk", 5000);
    write_file(signed_apk + ".idsig", "");  // contents are not looked at here
    const std::string capital_apk = Package("CAPITAL.APK", 5000);
    write_file(capital_apk + ".idsig", "x");
    const std::string bare_apk = Package("bare.apk", 5000);
    const std::string metadata = Package("app.dm", 100);
    struct Case {
        std::vector<std::string> files;
        bool present;
    };
    const Case cases[] = {
            {{signed_apk}, true},
            {{capital_apk}, true},
            {{signed_apk, metadata}, true},
            {{bare_apk}, false},
            {{signed_apk, bare_apk}, false},
            {{signed_apk, metadata + ".missing"}, false},
    };
    for (const Case& c : cases) {
        Capture err(STDERR_FILENO);
        // The last file names the case in a failure message.
        EXPECT_EQ(incremental::signatures_present(c.files), c.present) << c.files.back();
        EXPECT_EQ(err.Finish(), "");
    }
}

TEST(ResultWatchTest, VerdictsFromPiecesOfText) {
    using Pieces = std::vector<std::string>;
    const std::optional<IncrementalInstallResult> none;
    struct Case {
        std::string name;
        Pieces pieces;
        std::optional<IncrementalInstallResult> result;
        size_t deciding_piece;  // index of the piece that gives the result
    };
    const std::string long_reason(300, 'r');
    // A verdict may span pieces, and "Failure [" needs a later "]", so a bracket that comes before
    // it does not count. A failure whose reason runs 300 characters without a bracket must still
    // be decided.
    const Case cases[] = {
            {"success", {"Success\n"}, IncrementalInstallResult::Success, 0},
            {"success behind other text", {"Installing...\n", "done. Success"},
             IncrementalInstallResult::Success, 1},
            {"success split", {"Succ", "ess"}, IncrementalInstallResult::Success, 1},
            {"failure with its reason", {"Failure [INSTALL_FAILED_X]\n"},
             IncrementalInstallResult::Failure, 0},
            {"failure completed later", {"Failure [", "INSTALL_FAILED", "_X]"},
             IncrementalInstallResult::Failure, 2},
            {"a bracket before the head is no end", {"] Failure [", "x"}, none, 0},
            {"long failure without a bracket", {"Failure [", long_reason},
             IncrementalInstallResult::Failure, 1},
            {"neither", {"progress 10%\n", "progress 20%\n"}, none, 0},
    };
    for (const Case& c : cases) {
        incremental::InstallResultWatch watch;
        std::optional<IncrementalInstallResult> result;
        size_t decided = 0;
        // The loop stops at the first verdict, so decided ends up as the index of the piece that
        // produced it.
        for (size_t i = 0; i < c.pieces.size() && !result; ++i) {
            result = watch.Feed(c.pieces[i].data(), c.pieces[i].size());
            decided = i;
        }
        EXPECT_EQ(result, c.result) << c.name;
        // The index is compared only when a verdict is expected; with none, decided is just the
        // last piece fed.
        if (c.result) {
            EXPECT_EQ(decided, c.deciding_piece) << c.name;
        }
    }
}

// 3000 lines of 1001 bytes, about 3 MB, are fed, and the held text must never exceed kMaxHeld.
TEST(ResultWatchTest, HeldTextStaysBoundedAndWordsAcrossTheCutAreFound) {
    incremental::InstallResultWatch watch;
    const std::string line = std::string(1000, '.') + "\n";
    for (int i = 0; i < 3000; ++i) {
        ASSERT_FALSE(watch.Feed(line.data(), line.size()));
        ASSERT_LE(watch.held(), incremental::InstallResultWatch::kMaxHeld);
    }
    // Fill up to the limit, so the next piece cuts the text held.
    std::string filler(incremental::InstallResultWatch::kMaxHeld - watch.held() - 4, '.');
    filler += "Succ";
    ASSERT_FALSE(watch.Feed(filler.data(), filler.size()));
    EXPECT_EQ(watch.Feed("ess", 3), IncrementalInstallResult::Success);
}

// wait_for_install_result must echo every byte it reads to standard output. It returns None when
// the peer closes without any verdict.
TEST(ResultWatchTest, ReadsUntilTheVerdictAndCopiesTheTextToStandardOutput) {
    struct Case {
        std::vector<std::string> writes;
        bool close;
        IncrementalInstallResult result;
        std::string shown;
    };
    const Case cases[] = {
            {{"Performing\n", "Success\n"}, false, IncrementalInstallResult::Success,
             "Performing\nSuccess\n"},
            {{"Failure [", "BAD]\n"}, false, IncrementalInstallResult::Failure,
             "Failure [BAD]\n"},
            {{"no verdict\n"}, true, IncrementalInstallResult::None, "no verdict\n"},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        unique_fd reader(ends[0]);
        unique_fd writer(ends[1]);
        // The thread takes c and writer by reference, so it is joined before the loop moves on. In
        // the cases without close, the writer stays open, so the wait must end on the verdict and
        // not on end of stream.
        std::thread device([&] {
            for (const std::string& piece : c.writes) {
                android::base::WriteFully(writer, piece.data(), piece.size());
            }
            if (c.close) writer.reset();
        });
        Capture out(STDOUT_FILENO);
        IncrementalInstallResult result = incremental::wait_for_install_result(reader);
        device.join();
        EXPECT_EQ(out.Finish(), c.shown);
        EXPECT_EQ(result, c.result);
    }
}

}  // namespace
