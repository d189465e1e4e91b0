// The package manager's session flows: install-multiple writes the split
// files of one app into one session; install-multi-package creates a parent
// session with one child per package and commits them together. A session
// that was created is always finished: committed when everything went in,
// abandoned otherwise.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>

#include "adb_utils.h"
#include "client/adb_install.h"
#include "client/package_manager_client.h"
#include "client/service_streams.h"

using android::base::EndsWithIgnoreCase;
using android::base::unique_fd;

namespace {

// How one flow writes its requests.
struct SessionRequests {
    // The first word of every request this flow sends. It is chosen once per flow by
    // package_request_prefix.
    std::string prefix;
    // Whether the requests travel through abb_exec. It decides whether Word quotes user-supplied
    // words for the device's shell.
    bool use_abb_exec;

    // Builds a request as the prefix followed by the given words in order; e.g. prefix "package"
    // with {"install-commit", "7"} gives {"package", "install-commit", "7"}. Nothing is quoted
    // here, so any word from the user or a file name must already have passed through Word.
    std::vector<std::string> Request(std::initializer_list<std::string> words) const {
        std::vector<std::string> request = {prefix};
        request.insert(request.end(), words);
        return request;
    }
    // Used for every word that comes from the command line or from a file name, so that an exec:
    // request keeps it as one word after the device's shell splits it.
    std::string Word(const std::string& word) const {
        return package_request_word(word, use_abb_exec);
    }
};

// opened separates a request that could not be opened from one whose reply was empty. text starts
// zeroed, so it reads as an empty string even when nothing arrived.
struct ServiceReply {
    bool opened = false;
    char text[kServiceReplyBufferSize] = {};
};

// Opens the request and reads its reply; prints the connect error (a format
// with one %s) when the request cannot be opened.
void send_request(const std::vector<std::string>& request, const char* connect_error,
                  ServiceReply* reply) {
    std::string error;
    unique_fd fd = open_package_service(request, &error);
    // The connect error is printed here and opened stays false; callers test opened before they
    // look at text.
    if (fd < 0) {
        fprintf(stderr, connect_error, error.c_str());
        return;
    }
    reply->opened = true;
    // The reply is cut to one byte less than the buffer and always ends with a NUL.
    read_service_reply(fd.get(), reply->text, sizeof(reply->text));
}

// Sends a create request; the new session's id, or -1 after printing why
// (connect_error with the error text, or failure_message and the reply).
int create_session(const std::vector<std::string>& request, const char* connect_error,
                   const char* failure_message) {
    ServiceReply created;
    send_request(request, connect_error, &created);
    if (!created.opened) return -1;
    // Needs "Success" and a bracketed number: "Success: created install session [1234]" gives
    // 1234. Anything else gives -1, and the reply is echoed after failure_message.
    int session_id = parse_session_id(created.text);
    if (session_id < 0) {
        fputs(failure_message, stderr);
        fputs(created.text, stderr);
        return -1;
    }
    return session_id;
}

// Streams one file into a session under the entry name. The file is named in
// messages as `shown`; false after printing why.
bool write_session_file(const SessionRequests& requests, int session_id, const std::string& path,
                        const std::string& entry_name, const std::string& shown) {
    struct stat st;
    // The size is taken before the file is opened because install-write announces it with -S ahead
    // of the data.
    if (stat(path.c_str(), &st) == -1) {
        fprintf(stderr, "adb: failed to stat %s: %s\n", shown.c_str(), strerror(errno));
        return false;
    }
    // The file's bytes follow on this same service stream; copy_to_file below fills it from the
    // local descriptor.
    std::vector<std::string> request =
            requests.Request({"install-write", "-S", std::to_string(st.st_size),
                              std::to_string(session_id), requests.Word(entry_name), "-"});

    unique_fd local(open_retrying(path, O_RDONLY | O_CLOEXEC));
    if (local < 0) {
        fprintf(stderr, "adb: failed to open %s: %s\n", shown.c_str(), strerror(errno));
        return false;
    }
    std::string error;
    unique_fd remote = open_package_service(request, &error);
    if (remote < 0) {
        fprintf(stderr, "adb: connect error for write: %s\n", error.c_str());
        return false;
    }
    // The reply is read only after the whole file has been copied, so a failure reply covers the
    // write as a whole.
    if (!copy_to_file(local.get(), remote.get())) {
        fprintf(stderr, "adb: failed to write %s: %s\n", shown.c_str(), strerror(errno));
        return false;
    }
    char reply[kServiceReplyBufferSize];
    read_service_reply(remote.get(), reply, sizeof(reply));
    // Any reply that does not start with "Success" counts as a failed write and is echoed to
    // stderr.
    if (!is_success_reply(reply)) {
        fprintf(stderr, "adb: failed to write %s\n", shown.c_str());
        fputs(reply, stderr);
        return false;
    }
    return true;
}

// Double quotes for messages only; this is not shell quoting.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

int multi_file_streamed_install(const std::vector<std::string>& args) {
    uint64_t total_size = 0;
    size_t first_package = args.size();
    for (size_t i = args.size(); i-- > 0;) {
        const std::string& file = args[i];
        // Tested before the extension check, so an .apex ends the thread instead of being taken as
        // an option.
        if (EndsWithIgnoreCase(file, ".apex")) {
            terminate_with_message("APEX packages are not compatible with install-multiple");
        }
        if (!EndsWithIgnoreCase(file, ".apk") && !EndsWithIgnoreCase(file, ".dm") &&
            !EndsWithIgnoreCase(file, ".fsv_sig")) {
            break;
        }
        struct stat st;
        if (stat(file.c_str(), &st) == -1) {
            terminate_with_errno("failed to stat \"%s\"", file.c_str());
        }
        // Summed in 64 bits; the total is announced with -S when the session is created.
        total_size += static_cast<uint64_t>(st.st_size);
        first_package = i;
    }
    // first_package is still args.size() when the last argument is not a package file or args is
    // empty.
    if (first_package == args.size()) terminate_with_message("need APK file on command line");

    bool use_abb_exec = abb_exec_usable();
    // On a device that prefers push (no "cmd" feature) and lacks abb_exec, requests start with
    // "exec:pm". Otherwise they start with "exec:cmd package", or with "package" through abb_exec.
    SessionRequests requests = {
            package_request_prefix(use_abb_exec,
                                   preferred_install_mode() == PackageInstallMode::Push),
            use_abb_exec};

    std::vector<std::string> create =
            requests.Request({"install-create", "-S", std::to_string(total_size)});
    // The options in front of the files go to install-create, each passed through Word.
    for (size_t i = 0; i < first_package; ++i) create.push_back(requests.Word(args[i]));
    int session_id = create_session(create, "adb: connect error for create: %s\n",
                                    "adb: failed to create session\n");
    if (session_id < 0) return 1;

    bool written = true;
    // Stops at the first file that fails; the session is then abandoned rather than committed.
    for (size_t i = first_package; i < args.size() && written; ++i) {
        written = write_session_file(requests, session_id, args[i],
                                     android::base::Basename(args[i]), quoted(args[i]));
    }

    ServiceReply finished;
    // The session is always finished: committed after every file went in, abandoned after any
    // failure.
    send_request(requests.Request({written ? "install-commit" : "install-abandon",
                                   std::to_string(session_id)}),
                 "adb: connect error for finalize: %s\n", &finished);
    // After an abandon the result is 1 whatever the device answers. After a commit, success needs
    // the reply to start with "Success", and that reply is printed to stdout.
    if (!finished.opened || !written) return 1;
    if (!is_success_reply(finished.text)) {
        fprintf(stderr, "adb: failed to finalize session\n");
        fputs(finished.text, stderr);
        return 1;
    }
    fputs(finished.text, stdout);
    return 0;
}

int install_multi_package_command(int argc, const char** argv) {
    std::vector<std::string> args(argv, argv + argc);

    size_t first_package = args.size();
    bool apex = false;
    for (size_t i = args.size(); i-- > 1;) {
        if (EndsWithIgnoreCase(args[i], ".apex")) {
            // A single .apex anywhere in the run makes the parent and every child --staged.
            apex = true;
        } else if (!EndsWithIgnoreCase(args[i], ".apk")) {
            break;
        }
        first_package = i;
    }
    if (first_package == args.size()) {
        terminate_with_message("need APK or APEX files on command line");
    }

    // A device without "cmd" is turned away before any session is created.
    if (preferred_install_mode() == PackageInstallMode::Push) {
        fprintf(stderr, "adb: multi-package install is not supported on this device\n");
        return 1;
    }

    bool use_abb_exec = abb_exec_usable();
    // Unlike install-multiple, the exec:pm prefix is never used here, since push-only devices were
    // already refused.
    SessionRequests requests = {package_request_prefix(use_abb_exec), use_abb_exec};
    std::vector<std::string> user_args;
    for (size_t i = 1; i < first_package; ++i) user_args.push_back(requests.Word(args[i]));

    std::vector<std::string> parent_create =
            requests.Request({"install-create", "--multi-package"});
    parent_create.insert(parent_create.end(), user_args.begin(), user_args.end());
    if (apex) parent_create.push_back("--staged");
    int parent_id =
            create_session(parent_create, "adb: connect error for create multi-package: %s\n",
                           "adb: failed to create multi-package session\n");
    if (parent_id < 0) return 1;
    printf("Created parent session ID %d.\n", parent_id);

    std::vector<std::string> child_create = requests.Request({"install-create"});
    child_create.insert(child_create.end(), user_args.begin(), user_args.end());
    if (apex) child_create.push_back("--staged");
    // An .apex package gets the same child request plus --apex.
    std::vector<std::string> apex_child_create = child_create;
    apex_child_create.push_back("--apex");

    std::vector<int> session_ids;
    // Collects the children to link. It is sent only when every child was created and written.
    std::vector<std::string> add_session =
            requests.Request({"install-add-session", std::to_string(parent_id)});
    bool failed = false;
    for (size_t i = first_package; i < args.size() && !failed; ++i) {
        const std::string& package = args[i];
        int child_id = create_session(
                EndsWithIgnoreCase(package, ".apex") ? apex_child_create : child_create,
                "adb: connect error for create: %s\n",
                "adb: failed to create multi-package session\n");
        // Children already created stay in session_ids and are abandoned at the end together with
        // the parent.
        if (child_id < 0) {
            failed = true;
            break;
        }
        printf("Created child session ID %d.\n", child_id);
        session_ids.push_back(child_id);

        // One package argument may list several files separated by ':', and all of them are
        // written into the same child. The argument counts as a package only if the whole text
        // ends in .apk or .apex.
        for (const std::string& path : android::base::Split(package, ":")) {
            // The entry name is prefixed with the argument's index: argument 3 "dir/base.apk"
            // gives "3_base.apk".
            std::string entry_name = android::base::StringPrintf(
                    "%zu_%s", i, android::base::Basename(path).c_str());
            if (!write_session_file(requests, child_id, path, entry_name, path)) {
                failed = true;
                break;
            }
        }
        // A child is listed for linking only after all its files were written.
        if (!failed) add_session.push_back(std::to_string(child_id));
    }

    bool linked = false;
    if (!failed) {
        ServiceReply link;
        send_request(add_session, "adb: connect error for install-add-session: %s\n", &link);
        if (link.opened && !is_success_reply(link.text)) {
            fprintf(stderr, "adb: failed to link sessions (%s)\n",
                    android::base::Join(add_session, ' ').c_str());
            fputs(link.text, stderr);
        }
        // linked is true only when install-add-session was opened and answered "Success". An
        // unopened request was already reported by send_request.
        linked = link.opened && is_success_reply(link.text);
    }

    std::vector<std::string> finish;
    if (linked) {
        finish = requests.Request({"install-commit"});
        // Only --staged-ready-timeout and the word after it are carried from the options to the
        // commit. i + 1 < first_package keeps the value among the options. For example, options
        // {"--staged-ready-timeout", "60000"} add both words before the parent id.
        for (size_t i = 1; i + 1 < first_package; ++i) {
            if (args[i] == "--staged-ready-timeout") {
                finish.push_back(requests.Word(args[i]));
                finish.push_back(requests.Word(args[i + 1]));
            }
        }
        finish.push_back(std::to_string(parent_id));
    } else {
        finish = requests.Request({"install-abandon", std::to_string(parent_id)});
    }
    ServiceReply finished;
    send_request(finish, "adb: connect error for finalize: %s\n", &finished);
    if (!finished.opened) return 1;

    // A successful abandon prints its reply but still falls through. Every session is then
    // abandoned one by one, and the result is 1.
    if (is_success_reply(finished.text)) {
        fputs(finished.text, stdout);
        if (linked) return 0;
    } else {
        fprintf(stderr, "adb: failed to finalize session\n");
        fputs(finished.text, stderr);
    }

    // The parent goes last, after every child that was created. The replies of these abandons are
    // not checked.
    session_ids.push_back(parent_id);
    for (int session_id : session_ids) {
        fprintf(stderr, "Attempting to abandon session ID %d\n", session_id);
        ServiceReply abandoned;
        send_request(requests.Request({"install-abandon", std::to_string(session_id)}),
                     "adb: connect error for finalize: %s\n", &abandoned);
    }
    return 1;
}
