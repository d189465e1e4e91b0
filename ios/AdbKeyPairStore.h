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

    // Checks that the texts make a usable pair (the private key an RSA-2048
    // key in PEM form, the public key its public half in the adb form);
    // otherwise writes nothing and returns kNotSavedMessage and what is
    // wrong. Then writes each text that differs from its file (the private
    // key first; a failure there leaves the public key alone) and returns the
    // message to show: the success notice or "Save [adbkey] ERROR: ..." and
    // its like.
    static constexpr char kNotSavedMessage[] = "ADB Key Pair NOT Saved, the key files were not changed: ";
    std::string saveADBKey(const std::string& keyText, const std::string& pubKeyText) const;

    // Generates a new pair in place; true when both files were written.
    // `message` is what to show: the "GENERATED" notice only on success.
    bool generateNewADBKey(std::string* message) const;

    // Takes picked files in order: a folder is skipped with a log line; a
    // file that cannot be read, is not UTF-8 text or is neither a private
    // key (by its begin marker) nor a ".pub" file is not taken in. A private
    // key replaces `keyText`, a ".pub" file `pubKeyText`, each by the file's
    // text; after the last file the pair is saved once (see saveADBKey) and
    // the message to show is returned, followed by kNotTakenInMessage and a
    // line "<path>: <why>" for each file not taken in. When no file was
    // taken, nothing is saved and the message is kImportFailedMessage and
    // those lines (empty when there are none).
    static constexpr char kImportFailedMessage[] = "Import ADB Key Failed:\n";
    static constexpr char kNotTakenInMessage[] = "Not taken in:";
    static constexpr char kNeitherKeyNorPub[] = "neither a private key (\"-----BEGIN PRIVATE KEY-----\") nor a .pub file";
    std::string importADBKeyFromFiles(const std::vector<std::string>& paths, std::string* keyText,
                                      std::string* pubKeyText) const;

  private:
    const std::string home_;
};
