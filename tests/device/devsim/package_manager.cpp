/*
 * Serves package manager requests for the simulated device. Run picks a handler by the first word,
 * and a preset failure reply overrides any handler; each request and its reply are appended to
 * requests_ under mutex_. Streamed installs and install-write pull the host's bytes through
 * ReadInput, and Received hashes each file before it joins files_. Sessions live in sessions_
 * keyed by id: install-create comes first, then install-write and install-add-session work on open
 * sessions until install-commit or install-abandon closes them. Handlers that block on the host's
 * stream take mutex_ only around shared state, never across the read.
 */
#include "devsim/package_manager.h"

#include <stdlib.h>

#include <openssl/sha.h>

#include "devsim/device_files.h"
#include "devsim/shell_script.h"

namespace devsim {
namespace {

constexpr char kIncrementalDefaultKey[] = "enable_adb_incremental_install_default";

// Accepts only a non-empty run of decimal digits, so "-1", "+5", " 5" and "" fail and leave *value
// untouched, while "0" succeeds with 0.
bool ParseCount(const std::string& text, uint64_t* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = strtoull(text.c_str(), nullptr, 10);
    return true;
}

bool ParseId(const std::string& text, int* id) {
    uint64_t value;
    // Rejects anything above 2147483647, the largest int: "2147483647" parses and "2147483648"
    // fails, and a rejected text leaves *id untouched.
    if (!ParseCount(text, &value) || value > 0x7fffffff) return false;
    *id = static_cast<int>(value);
    return true;
}

// Reads exactly `size` bytes of the host's input. Bytes that arrived beyond
// them in the same piece are counted as trailing.
bool ReadInput(ShellIo& io, uint64_t size, std::string* data, uint64_t* trailing) {
    data->clear();
    *trailing = 0;
    std::string piece;
    // Keeps reading pieces until the declared size is reached; a size of 0 reads nothing, and a
    // failed read returns false with whatever arrived so far left in data.
    while (data->size() < size) {
        if (!io.read_stdin(&piece)) return false;
        size_t wanted = static_cast<size_t>(size - data->size());
        // Only the overshoot of the last piece is counted: with size 10 and pieces of 6 and 8
        // bytes, the second piece is cut to 4 and trailing becomes 4.
        if (piece.size() > wanted) {
            *trailing = piece.size() - wanted;
            piece.resize(wanted);
        }
        *data += piece;
    }
    return true;
}

// Hashes only the bytes kept, so trailing bytes never enter size or sha256; a session of -1 marks
// a single-package install.
ReceivedPackageFile Received(int session, std::string name, uint64_t declared,
                             const std::string& data, uint64_t trailing) {
    ReceivedPackageFile file;
    file.session = session;
    file.name = std::move(name);
    file.declared_size = declared;
    file.size = data.size();
    file.sha256 = Sha256Hex(data);
    file.trailing_bytes = trailing;
    return file;
}

}  // namespace

// Hex-encodes the 32-byte digest high nibble first, giving 64 lowercase characters; a byte 0xa7
// becomes "a7".
std::string Sha256Hex(std::string_view data) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xf];
    }
    return hex;
}

void PackageManager::SetOptions(PackageManagerOptions options) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = std::move(options);
}

int PackageManager::Run(std::string_view via, const std::vector<std::string>& words, ShellIo& io,
                        DeviceFileSystem* files) {
    // An empty request has an empty verb, which matches no handler and gets "Unknown command: \n"
    // unless a failure is registered for "".
    std::string verb = words.empty() ? "" : words[0];
    std::string reply;
    std::optional<std::string> failure;
    {
        // Only the lookup is locked; the failure text is copied out so the rest of the request
        // runs without mutex_.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = options_.failures.find(verb);
        if (it != options_.failures.end()) failure = it->second;
    }
    // A registered failure for "install-incremental" takes precedence, so that verb reaches
    // RunIncrementalInstall only when no failure is set for it.
    if (!failure && verb == "install-incremental") {
        IncrementalInstallOptions incremental;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The options are copied under the lock so the incremental install runs on a snapshot
            // while other connections may change options_.
            incremental = options_.incremental;
        }
        IncrementalInstallReport report = RunIncrementalInstall(words, io, incremental);
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({std::string(via), words, report.reply});
        incremental_installs_.push_back(report);
        // Unlike the other verbs, the exit status here comes from report.error being empty rather
        // than from the reply text, and this method writes no reply of its own.
        return report.error.empty() ? 0 : 1;
    }
    if (failure) {
        // The host's bytes are still read, as a package manager that
        // rejects the package after receiving it would.
        if (verb == "install" || verb == "install-write") {
            std::string ignored_data;
            uint64_t size = 0, trailing;
            // Scans every pair, the verb included; a later "-S" overrides an earlier one, and an
            // unparsable value leaves the last good size or 0, in which case nothing is read.
            for (size_t i = 0; i + 1 < words.size(); ++i) {
                if (words[i] == "-S") ParseCount(words[i + 1], &size);
            }
            // The read's result and bytes are discarded; the failure reply is the same whether or
            // not the stream was complete.
            if (size > 0) ReadInput(io, size, &ignored_data, &trailing);
        }
        reply = *failure;
    } else if (verb == "install") {
        reply = Install(words, io, files);
    } else if (verb == "install-create") {
        reply = CreateSession(words);
    } else if (verb == "install-write") {
        reply = WriteSession(words, io);
    } else if (verb == "install-commit") {
        reply = FinishSession(words, true);
    } else if (verb == "install-abandon") {
        reply = FinishSession(words, false);
    } else if (verb == "install-add-session") {
        reply = AddSessions(words);
    } else if (verb == "uninstall") {
        reply = Uninstall(words);
    } else {
        reply = "Unknown command: " + verb + "\n";
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({std::string(via), words, reply});
    }
    io.write_stdout(reply);
    // rfind at position 0 tests for the prefix "Success": "Success: created install session
    // [1001]\n" gives 0, while any "Failure [...]" or unknown-command reply gives 1.
    return reply.rfind("Success", 0) == 0 ? 0 : 1;
}

std::vector<IncrementalInstallReport> PackageManager::IncrementalInstalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return incremental_installs_;
}

int PackageManager::RunSettings(const std::vector<std::string>& words, ShellIo& io) {
    std::string reply;
    // Only exactly "get KEY" is answered, and any key other than the incremental default gets
    // "null\n". Anything else gets the invalid-command reply, yet the exit status is 0 in every
    // case.
    if (words.size() == 2 && words[0] == "get") {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = words[1] == kIncrementalDefaultKey ? options_.incremental_default : "null\n";
    } else {
        reply = "Invalid command: settings\n";
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The recorded words are prefixed with "settings" so these requests can be told apart from
        // package verbs in Requests(); via is always "abb_exec".
        std::vector<std::string> all = {"settings"};
        all.insert(all.end(), words.begin(), words.end());
        requests_.push_back({"abb_exec", all, reply});
    }
    io.write_stdout(reply);
    return 0;
}

std::string PackageManager::Install(const std::vector<std::string>& words, ShellIo& io,
                                    DeviceFileSystem* files) {
    uint64_t size = 0;
    bool streamed = false;
    // Any "-S VALUE" pair makes the install streamed, and the last pair wins. One bad value fails
    // the whole request before any byte is read.
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "-S" && i + 1 < words.size()) {
            if (!ParseCount(words[i + 1], &size))
                return "Failure [bad size " + words[i + 1] + "]\n";
            streamed = true;
        }
    }
    std::string data;
    uint64_t trailing = 0;
    ReceivedPackageFile file;
    if (streamed) {
        // Nothing is recorded in files_ when the stream ends early.
        if (!ReadInput(io, size, &data, &trailing)) return "Failure [short stream]\n";
        file = Received(-1, "-", size, data, trailing);
    } else {
        // Without -S the last word is the device path, so "install -r /data/local/tmp/a.apk" reads
        // that path; a bare "install" or a missing file system fails.
        if (words.size() < 2 || files == nullptr) return "Failure [no package given]\n";
        const std::string& path = words.back();
        if (files->ReadFile(path, &data) != 0) {
            return "Failure [INSTALL_FAILED_INVALID_URI: cannot open " + path + "]\n";
        }
        file = Received(-1, path, data.size(), data, 0);
    }
    // The mutex is taken only to append, so the blocking read above runs without it.
    std::lock_guard<std::mutex> lock(mutex_);
    files_.push_back(file);
    return "Success\n";
}

std::string PackageManager::CreateSession(const std::vector<std::string>& words) {
    PackageSession session;
    // "-S" and its value are consumed and kept out of options, and every other word,
    // "--multi-package" included, is stored in order; "install-create -S 500 -r" gives total_size
    // 500 and options {"-r"}.
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "-S" && i + 1 < words.size()) {
            if (!ParseCount(words[i + 1], &session.total_size)) {
                return "Failure [bad size " + words[i + 1] + "]\n";
            }
            ++i;
            continue;
        }
        if (words[i] == "--multi-package") session.multi_package = true;
        session.options.push_back(words[i]);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids are handed out under the lock, starting at 1001 and rising by one per session, whether
    // or not the session is ever used.
    session.id = next_session_id_++;
    sessions_[session.id] = session;
    return "Success: created install session [" + std::to_string(session.id) + "]\n";
}

std::string PackageManager::WriteSession(const std::vector<std::string>& words, ShellIo& io) {
    // install-write [-S SIZE] ID NAME PATH, with PATH "-" for the host's stream.
    std::vector<std::string> rest;
    uint64_t size = 0;
    bool sized = false;
    // The -S value is consumed by ++i, and the remaining words must be exactly ID NAME "-";
    // "install-write -S 100 1001 base.apk -" yields rest {"1001", "base.apk", "-"}.
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "-S" && i + 1 < words.size()) {
            if (!ParseCount(words[++i], &size)) return "Failure [bad size]\n";
            sized = true;
        } else {
            rest.push_back(words[i]);
        }
    }
    int id;
    // A size is mandatory here, and only the host's stream is accepted as the source.
    if (!sized || rest.size() != 3 || rest[2] != "-" || !ParseId(rest[0], &id)) {
        return "Failure [bad install-write request]\n";
    }
    {
        // The session is checked before reading, so a bad or closed session fails without
        // consuming the host's bytes.
        std::lock_guard<std::mutex> lock(mutex_);
        PackageSession* session = FindSession(id);
        if (session == nullptr || session->state != PackageSessionState::kOpen) {
            return "Failure [no open session " + rest[0] + "]\n";
        }
    }
    std::string data;
    uint64_t trailing = 0;
    if (!ReadInput(io, size, &data, &trailing)) return "Failure [short stream]\n";
    std::lock_guard<std::mutex> lock(mutex_);
    // The session is looked up again because mutex_ was released during the read.
    PackageSession* session = FindSession(id);
    if (session == nullptr) return "Failure [no open session " + rest[0] + "]\n";
    session->entries.push_back(rest[1]);
    files_.push_back(Received(id, rest[1], size, data, trailing));
    // The reply reports the declared size, which equals the received byte count once ReadInput has
    // succeeded.
    return "Success: streamed " + std::to_string(size) + " bytes\n";
}

std::string PackageManager::FinishSession(const std::vector<std::string>& words, bool commit) {
    // The session id comes last; commit may carry options before it.
    int id;
    // A missing or non-numeric id fails before the lock is taken.
    if (words.size() < 2 || !ParseId(words.back(), &id)) return "Failure [bad session id]\n";
    std::lock_guard<std::mutex> lock(mutex_);
    PackageSession* session = FindSession(id);
    // Committed and abandoned sessions stay in sessions_, so a second commit or abandon of the
    // same id fails here.
    if (session == nullptr || session->state != PackageSessionState::kOpen) {
        return "Failure [no open session " + words.back() + "]\n";
    }
    PackageSessionState state =
            commit ? PackageSessionState::kCommitted : PackageSessionState::kAbandoned;
    session->state = state;
    // Commit carries its state to direct children only, overwriting whatever state they had;
    // grandchildren are not reached, and abandon leaves children as they were.
    if (commit) {
        for (int child : session->children) {
            if (PackageSession* child_session = FindSession(child)) child_session->state = state;
        }
    }
    return "Success\n";
}

std::string PackageManager::AddSessions(const std::vector<std::string>& words) {
    int parent_id;
    // "install-add-session 1001 1002 1003" links 1002 and 1003 under parent 1001, and at least one
    // child id is required.
    if (words.size() < 3 || !ParseId(words[1], &parent_id)) return "Failure [bad request]\n";
    std::lock_guard<std::mutex> lock(mutex_);
    PackageSession* parent = FindSession(parent_id);
    // The parent must have been created with "--multi-package".
    if (parent == nullptr || !parent->multi_package) {
        return "Failure [no multi-package session " + words[1] + "]\n";
    }
    // Children are linked one by one, so those before a missing id stay linked when the request
    // fails. A child's state is not checked, and a repeated id is appended again.
    for (size_t i = 2; i < words.size(); ++i) {
        int child_id;
        PackageSession* child = ParseId(words[i], &child_id) ? FindSession(child_id) : nullptr;
        if (child == nullptr) return "Failure [no session " + words[i] + "]\n";
        child->parent = parent_id;
        parent->children.push_back(child_id);
    }
    return "Success\n";
}

std::string PackageManager::Uninstall(const std::vector<std::string>& words) {
    // Any package name is accepted, and nothing besides the request record changes.
    if (words.size() < 2) return "Failure [no package given]\n";
    return "Success\n";
}

// Returns a pointer into sessions_; callers hold mutex_ for as long as they use it.
PackageSession* PackageManager::FindSession(int id) {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : &it->second;
}

// The reply is matched against the whole first word of later requests, replacing any earlier reply
// for that verb.
void PackageManager::SetFailure(const std::string& verb, const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.failures[verb] = reply;
}

void PackageManager::ClearFailures() {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.failures.clear();
}

void PackageManager::SetIncrementalDefault(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.incremental_default = reply;
}

std::vector<PackageRequest> PackageManager::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<ReceivedPackageFile> PackageManager::Files() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
}

// Returns a copy, so the caller sees the session as it stood at the time of the call.
std::optional<PackageSession> PackageManager::Session(int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
}

std::vector<PackageSession> PackageManager::Sessions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PackageSession> all;
    // std::map iterates in key order, so sessions come out by ascending id.
    for (const auto& [id, session] : sessions_) all.push_back(session);
    return all;
}

}  // namespace devsim
