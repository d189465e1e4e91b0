#pragma once

#include <optional>
#include <string>
#include <vector>

// What the keys screen does with the adb key pair in <home>/.android: load
// and save the two texts, generate a new pair and take in picked files. The
// results are the texts the screen shows; views stay with the screen.
class AdbKeyPairStore {
  public:
    explicit AdbKeyPairStore(std::string home);

    std::string adbKeyPath() const;
    std::string adbPubKeyPath() const;

    // A key file's text; on a read error the text is empty and `alert` holds
    // "Load ADB Key Failed: ..." (or "Load ADB PubKey Failed: ...").
    struct Loaded {
        std::string text;
        std::optional<std::string> alert;
    };
    Loaded loadADBKey() const;
    Loaded loadADBPubKey() const;

    // Writes each text that differs from its file (the private key first;
    // a failure there leaves the public key alone) and returns the message to
    // show: the success notice or "Save [adbkey] ERROR: ..." and its like.
    std::string saveADBKey(const std::string& keyText, const std::string& pubKeyText) const;

    // Generates a new pair in place; true when both files were written.
    // `message` is what to show: the "GENERATED" notice only on success.
    bool generateNewADBKey(std::string* message) const;

    // Takes picked files in order: a folder, a file that cannot be read or
    // one that is not UTF-8 text is skipped with a log line; a private key
    // (by its begin marker) replaces `keyText`, a ".pub" file `pubKeyText`,
    // each by the file's text, and every file taken in is followed by a save,
    // whose messages are returned in order. When no file was taken and some
    // could not be read, the one message is kImportFailedMessage followed by
    // a line "<path>: <why>" for each of those.
    static constexpr char kImportFailedMessage[] = "Import ADB Key Failed:\n";
    std::vector<std::string> importADBKeyFromFiles(const std::vector<std::string>& paths, std::string* keyText,
                                                   std::string* pubKeyText) const;

  private:
    const std::string home_;
};
