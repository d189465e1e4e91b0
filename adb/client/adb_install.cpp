/*
 * Runs the install, install-multiple and uninstall commands. The install entry points split off
 * install options, pick a primary install mode and an optional fallback, and hand a per-mode
 * lambda to run_install_modes. A push install copies the APK into the device's temporary folder,
 * runs pm on that copy and deletes it. A streamed install sends the file's size and bytes over one
 * package-service connection and reads a single reply. An incremental install hands the files to
 * an install server process. Uninstall goes through pm or "cmd package", depending on the
 * preferred install mode.
 */
#include "client/adb_install.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>

#include <android-base/file.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>

#include "adb_utils.h"
#include "client/compression_type.h"
#include "client/file_sync_client.h"
#include "client/incremental.h"
#include "client/install_modes.h"
#include "client/package_manager_client.h"
#include "client/service_streams.h"

using android::base::EndsWithIgnoreCase;
using android::base::unique_fd;

namespace {

constexpr char kDeviceTempFolder[] = "/data/local/tmp/";

// Scans from the end for the last ".apk" and rewrites that argument to the device path. For
// {"install","-r","a.apk"} the pm arguments become {"install","-r","/data/local/tmp/a.apk"}. An
// ".apex" seen during the scan, before that APK is reached, ends the command.
int push_install(std::vector<std::string> args, bool fast_deploy) {
    printf("Performing Push Install\n");

    size_t package = args.size();
    for (size_t i = args.size(); i-- > 0;) {
        if (EndsWithIgnoreCase(args[i], ".apex")) {
            terminate_with_message("APEX packages are only compatible with Streamed Install");
        }
        if (EndsWithIgnoreCase(args[i], ".apk")) {
            package = i;
            break;
        }
    }
    // A package index still equal to args.size() means the scan found no APK.
    if (package == args.size()) terminate_with_message("need APK file on command line");

    const std::string local_path = args[package];
    const std::string device_path = kDeviceTempFolder + android::base::Basename(local_path);
    args[package] = device_path;

    if (fast_deploy) terminate_with_message("fastdeploy is disabled");

    if (!push_to_device({local_path.c_str()}, device_path.c_str(), false, CompressionType::Any,
                        false)) {
        return -1;
    }
    // The device copy is removed whatever pm returned; only a failed push skips pm and the removal
    // and gives -1.
    int result = pm_shell_command(args);
    remove_device_file(device_path);
    return result;
}

// The package must be the last argument. Every earlier argument, the command word included, is
// passed through package_request_word.
int streamed_install(const std::vector<std::string>& args, bool fast_deploy) {
    printf("Performing Streamed Install\n");

    const std::string& file = args.back();
    bool is_apex = EndsWithIgnoreCase(file, ".apex");
    if (!is_apex && !EndsWithIgnoreCase(file, ".apk")) {
        terminate_with_message("filename doesn't end .apk or .apex: %s", file.c_str());
    }
    if (is_apex) {
        if (!apex_usable()) terminate_with_message(".apex is not supported on the target device");
        if (fast_deploy) terminate_with_message("--fastdeploy doesn't support .apex files");
    }
    if (fast_deploy) terminate_with_message("fastdeploy is disabled");

    // The size from stat is sent as "-S <bytes>" ahead of the data. For a 1000-byte file the
    // request ends "-S", "1000", plus "--apex" for an APEX.
    struct stat st;
    if (stat(file.c_str(), &st) == -1) {
        fprintf(stderr, "adb: failed to stat %s: %s\n", file.c_str(), strerror(errno));
        return 1;
    }
    unique_fd local(open_retrying(file, O_RDONLY | O_CLOEXEC));
    if (local < 0) {
        fprintf(stderr, "adb: failed to open %s: %s\n", file.c_str(), strerror(errno));
        return 1;
    }

    bool use_abb_exec = abb_exec_usable();
    std::vector<std::string> request = {package_request_prefix(use_abb_exec)};
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        request.push_back(package_request_word(args[i], use_abb_exec));
    }
    request.push_back("-S");
    request.push_back(std::to_string(st.st_size));
    if (is_apex) request.push_back("--apex");

    std::string error;
    unique_fd remote = open_package_service(request, &error);
    if (remote < 0) {
        fprintf(stderr, "adb: connect error for write: %s\n", error.c_str());
        return 1;
    }
    if (!copy_to_file(local.get(), remote.get())) {
        fprintf(stderr, "adb: failed to install: copy_to_file: %s: %s", file.c_str(),
                strerror(errno));
        return 1;
    }

    // The reply is read into a fixed buffer and judged by is_success_reply. On success it is
    // echoed to standard output, otherwise it is printed after the error text.
    char reply[kServiceReplyBufferSize];
    read_service_reply(remote.get(), reply, sizeof(reply));
    if (!is_success_reply(reply)) {
        fprintf(stderr, "adb: failed to install %s: %s", file.c_str(), reply);
        return 1;
    }
    fputs(reply, stdout);
    return 0;
}

// The files are the whole range from the first to the last ".apk", so non-APK arguments between
// them are included. Any argument that is neither an APK nor a word starting with "install" also
// goes to passthrough_args. For {"install-incremental","-r","a.apk","b.apk"} the files are
// {a.apk,b.apk} and the passthrough is {"-r"}.
int incremental_install_command(const std::vector<std::string>& args, bool wait, bool silent) {
    auto start = std::chrono::steady_clock::now();

    int first_package = -1;
    int last_package = -1;
    std::vector<std::string> passthrough_args;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (EndsWithIgnoreCase(arg, ".apk")) {
            if (first_package == -1) first_package = static_cast<int>(i);
            last_package = static_cast<int>(i);
        } else if (android::base::StartsWith(arg, "install")) {
            // The command words themselves.
        } else {
            passthrough_args.push_back(arg);
        }
    }
    if (first_package == -1) {
        if (!silent) fprintf(stderr, "error: need at least one APK file on command line\n");
        return -1;
    }

    std::vector<std::string> files(args.begin() + first_package, args.begin() + last_package + 1);
    // In silent mode, missing signatures give a quiet -1 so that a fallback mode can take over.
    if (silent && !incremental::signatures_present(files)) return -1;

    printf("Performing Incremental Install\n");
    std::optional<Process> server =
            incremental::start_install_with_server(files, passthrough_args, silent);
    if (!server) return -1;

    // The time printed covers argument handling and the server start, not the install server's own
    // run.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    printf("Install command complete in %d ms\n", static_cast<int>(elapsed.count()));
    // With wait the command blocks until the install server process ends; otherwise the process is
    // reaped when it ends.
    if (wait) {
        server->wait();
    } else {
        incremental::reap_when_ended(*server);
    }
    return 0;
}

// Runs the primary method (silent when a fallback waits), then the fallback
// when the primary one failed.
template <typename RunMode>
int run_install_modes(const InstallModes& modes, RunMode run_mode) {
    int result = run_mode(modes.primary, modes.fallback.has_value());
    // The fallback runs only after a non-zero result, and only when it names a different mode from
    // the primary.
    if (result != 0 && modes.fallback && *modes.fallback != modes.primary) {
        result = run_mode(*modes.fallback, false);
    }
    return result;
}

// The two refusal texts differ only in the command they suggest to the user.
constexpr char kKeepDataRefusalWithPm[] =
        "The -k option uninstalls the application while retaining the data/cache.\n"
        "At the moment, there is no way to remove the remaining data.\n"
        "You will have to reinstall the application with the same signature, and fully "
        "uninstall it.\n"
        "If you truly wish to continue, execute 'adb shell pm uninstall -k'\n.";

constexpr char kKeepDataRefusalWithCmd[] =
        "The -k option uninstalls the application while retaining the data/cache.\n"
        "At the moment, there is no way to remove the remaining data.\n"
        "You will have to reinstall the application with the same signature, and fully "
        "uninstall it.\n"
        "If you truly wish to continue, execute 'adb shell cmd package uninstall -k'.\n";

// The scan starts at 1 because args[0] is the command word; the arguments then go unchanged to pm.
int uninstall_with_pm(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-k") {
            printf("%s", kKeepDataRefusalWithPm);
            return 1;
        }
    }
    return pm_shell_command(args);
}

// args[0] is included here, so {"uninstall","pkg"} becomes "cmd package uninstall pkg". Each word
// is shell-quoted.
int uninstall_with_cmd(const std::vector<std::string>& args) {
    std::string command = "cmd package";
    for (const std::string& arg : args) {
        if (arg == "-k") {
            printf("%s", kKeepDataRefusalWithCmd);
            return 1;
        }
        command += " " + quote_shell_arg(arg);
    }
    return run_shell_service(command, false);
}

}  // namespace

int install_package_command(int argc, const char** argv) {
    // argv is kept whole, command word included, so at least two arguments are needed for a
    // package to be present.
    InstallOptions options = split_install_options(std::vector<std::string>(argv, argv + argc));
    FastDeployOptions fast_deploy = split_fast_deploy_options(options.remaining);
    const std::vector<std::string>& args = fast_deploy.remaining;
    if (args.size() < 2) terminate_with_message("install requires an apk argument");

    InstallModes modes =
            choose_install_modes(options.mode, fast_deploy.fast_deploy, options.incremental);
    // Streaming support is checked once, before any mode runs.
    check_streaming_supported(modes);

    return run_install_modes(modes, [&](PackageInstallMode mode, bool silent) {
        switch (mode) {
            case PackageInstallMode::Push:
                return push_install(args, fast_deploy.fast_deploy);
            case PackageInstallMode::Stream:
                return streamed_install(args, fast_deploy.fast_deploy);
            case PackageInstallMode::Incremental:
                return incremental_install_command(args, options.wait, silent);
            // Default is not a runnable mode; it falls through to the terminating message.
            case PackageInstallMode::Default:
                break;
        }
        terminate_with_message("invalid install mode");
    });
}

int install_multiple_command(int argc, const char** argv) {
    // The command word is dropped here because multi_file_streamed_install takes arguments without
    // it.
    InstallOptions options = split_install_options(std::vector<std::string>(argv + 1, argv + argc));
    InstallModes modes = choose_install_modes(options.mode, false, options.incremental);
    check_streaming_supported(modes);

    return run_install_modes(modes, [&](PackageInstallMode mode, bool silent) {
        switch (mode) {
            case PackageInstallMode::Push:
            // Push and Stream both use the multi-file session flow, and fast deploy is never
            // requested for this command.
            case PackageInstallMode::Stream:
                return multi_file_streamed_install(options.remaining);
            case PackageInstallMode::Incremental:
                return incremental_install_command(options.remaining, options.wait, silent);
            case PackageInstallMode::Default:
                break;
        }
        terminate_with_message("invalid install mode");
    });
}

int uninstall_package_command(int argc, const char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // Only a Push preference selects pm; every other mode uses "cmd package".
    if (preferred_install_mode() == PackageInstallMode::Push) return uninstall_with_pm(args);
    return uninstall_with_cmd(args);
}
