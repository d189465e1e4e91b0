/*
 * Turns each device-wide command line into a service name and hands it to run_service_command,
 * run_shell_service, run_remote_shell or adb_connect. Commands that depend on a device feature
 * first fetch the feature list through required_features, which ends the thread when no list can
 * be had. Usage errors end the thread through adb_output_fatal before anything is sent. ppp forks
 * pppd with the service connection as its standard input and output. backup and restore copy
 * between a local file and the service stream.
 */
#include "client/maintenance_commands.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <android-base/parseint.h>
#include <android-base/stringprintf.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>

#include "adb_trace.h"
#include "adb_utils.h"
#include "client/adb_client.h"
#include "client/captured_output.h"
#include "client/descriptor_utils.h"
#include "client/service_streams.h"
#include "client/shell_command.h"
#include "client/sideload.h"
#include "sysdeps/process.h"
#include "transport.h"

using android::base::StringPrintf;
using android::base::unique_fd;

namespace {

// The number of zero bytes sent after the whole restore file has been copied in.
constexpr size_t kRestoreEndMarkerSize = 1024;

// The device's feature list; no list ends the thread with the error text.
FeatureList required_features() {
    std::string error;
    std::optional<FeatureList> features = adb_server_features(&error);
    if (!features) adb_output_fatal("%s", error.c_str());
    return *features;
}

}  // namespace

int abb_command(int argc, const char** argv) {
    if (!feature_usable(required_features(), "abb")) {
        adb_output_fatal("abb is not supported by the device");
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    // The words are joined with NUL bytes so each reaches the device as one argument: {"package",
    // "list"} gives "abb:package\0list".
    std::string service = "abb:" + android::base::Join(args, '\0');
    D_TRACE(ADB) << StringPrintf("abb -e 0x%x [%*.s]\n", '~', static_cast<int>(service.size()),
                                 service.c_str());
    return run_remote_shell(true, "raw", '~', false, service);
}

int sideload_command(int argc, const char** argv) {
    if (argc != 2) adb_output_fatal("sideload requires an argument");
    // Any nonzero result from sideload_package becomes 1.
    return sideload_package(argv[1], false) == 0 ? 0 : 1;
}

int rescue_command(int argc, const char** argv) {
    if (argc < 2) adb_output_fatal("rescue requires at least one argument");
    const std::string action = argv[1];
    if (action == "getprop") {
        // Without a name, "rescue-getprop:" is sent with nothing after the colon; with one name it
        // becomes "rescue-getprop:<name>".
        if (argc == 2) return run_service_command("rescue-getprop:");
        if (argc == 3) return run_service_command(StringPrintf("rescue-getprop:%s", argv[2]));
        adb_output_fatal("invalid rescue getprop arguments");
    }
    if (action == "install") {
        if (argc != 3) adb_output_fatal("rescue install requires two arguments");
        return sideload_package(argv[2], true) == 0 ? 0 : 1;
    }
    if (action == "wipe") {
        // Only "rescue wipe userdata" is accepted.
        if (argc != 3 || strcmp(argv[2], "userdata") != 0) {
            adb_output_fatal("invalid rescue wipe arguments");
        }
        return rescue_wipe_userdata();
    }
    adb_output_fatal("invalid rescue argument");
}

int remount_command(int argc, const char** argv) {
    // With remount_shell, all arguments go to a shell "remount" command. Otherwise only argv[1] is
    // appended to "remount:" and later arguments are dropped.
    if (feature_usable(required_features(), "remount_shell")) {
        std::vector<const char*> words = {"shell", "remount"};
        words.insert(words.end(), argv + 1, argv + argc);
        return shell_command_without_input(static_cast<int>(words.size()), words.data());
    }
    std::string service = "remount:";
    if (argc > 1) service += argv[1];
    return run_service_command(service);
}

int reboot_command(int argc, const char** argv) {
    // The command word picks the service. "reboot-bootloader" and "reboot-fastboot" map to
    // reboot:<target>. Any other word becomes "<word>:" plus an optional first argument: "reboot
    // recovery" gives "reboot:recovery" and "disable-verity" gives "disable-verity:".
    const std::string word = argv[0];
    if (word == "reboot-bootloader") return run_service_command("reboot:bootloader");
    if (word == "reboot-fastboot") return run_service_command("reboot:fastboot");
    std::string service = word + ":";
    if (argc > 1) service += argv[1];
    return run_service_command(service);
}

int tcpip_command(int argc, const char** argv) {
    if (argc != 2) adb_output_fatal("tcpip requires an argument");
    int port;
    // Text that is not a number, or a port outside 1..65535, ends the thread.
    if (!android::base::ParseInt(argv[1], &port, 1, 65535)) {
        adb_output_fatal("tcpip: invalid port: %s", argv[1]);
    }
    return run_service_command(StringPrintf("tcpip:%d", port));
}

int logcat_command(int argc, const char** argv) {
    const char* log_tags = getenv("ANDROID_LOG_TAGS");
    // The host's ANDROID_LOG_TAGS, or an empty value when unset, is exported to the remote logcat.
    // Each further argument is quoted so the device's shell keeps it as one word.
    std::string command = "export ANDROID_LOG_TAGS=\"" + quote_shell_arg(log_tags ? log_tags : "") +
                          "\"; exec logcat";
    if (strcmp(argv[0], "longcat") == 0) command += " -v long";
    for (int i = 1; i < argc; ++i) command += " " + quote_shell_arg(argv[i]);
    return run_shell_service(command, false);
}

int ppp_command(int argc, const char** argv) {
    if (argc < 2) adb_output_fatal("usage: adb %s <adb service name> [ppp opts]", argv[0]);
    std::string error;
    // argv[1] names the service to connect to; the arguments after it go to pppd unchanged.
    int fd = adb_connect(argv[1], &error);
    if (fd < 0) adb_output_fatal("could not open adb service %s: %s", argv[1], error.c_str());

    // The child's argument list is built before the fork: after it, only
    // calls that are safe in a child of a threaded process are made.
    std::vector<const char*> pppd_args = {"pppd"};
    pppd_args.insert(pppd_args.end(), argv + 2, argv + argc);
    pppd_args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        // errno is saved across adb_close so that the message reports the fork's failure.
        int fork_error = errno;
        adb_close(fd);
        errno = fork_error;
        terminate_with_errno("fork failed");
    }
    if (pid == 0) {
        // pppd reads and writes the adb connection as stdin and stdout. The original descriptor is
        // closed afterwards, so only those two keep it open.
        dup2(fd, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        close(STDERR_FILENO);
        close(fd);
        prepare_child_before_exec();
        execvp("pppd", const_cast<char* const*>(pppd_args.data()));
        // Standard error is closed, so the reason goes nowhere; the child
        // must not run the parent's exit handlers either.
        _exit(1);
    }
    // The parent does not wait for pppd; it closes its copy of the connection and returns at once.
    adb_close(fd);
    return 0;
}

int backup_command(int argc, const char** argv) {
    adb_output_printf("WARNING: adb backup is deprecated and may be removed in a future release\n");

    std::vector<const char*> args(argv, argv + argc);
    std::string filename = "backup.ab";
    // Only the first -f is taken. It and its filename are removed so they do not reach the device:
    // {"backup", "-f", "x.ab", "-all"} becomes {"backup", "-all"}.
    for (size_t i = 1; i < args.size(); ++i) {
        if (strcmp(args[i], "-f") == 0) {
            if (i + 1 == args.size()) adb_output_fatal("backup -f passed with no filename");
            filename = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            break;
        }
    }
    // After -f is removed, at least one word must remain for the device.
    if (args.size() < 2) adb_output_fatal("backup either needs a list of packages or -all/-shared");

    // Any existing file is removed first so the output is created afresh with the 0640 mode given
    // below.
    unlink(filename.c_str());
    unique_fd output(create_cloexec(filename.c_str(), 0640));
    if (output < 0) {
        adb_output_printf("adb: backup unable to create file '%s': %s\n", filename.c_str(),
                          strerror(errno));
        return 1;
    }

    std::string service = "backup:";
    // Each argument is quoted and added after a space.
    for (size_t i = 1; i < args.size(); ++i) service += " " + quote_shell_arg(args[i]);
    D_TRACE(ADB) << "backup. filename=" << filename << " cmd=" << service;

    std::string error;
    unique_fd device(adb_connect(service, &error));
    if (device < 0) {
        adb_output_printf("adb: unable to connect for backup: %s\n", error.c_str());
        return 1;
    }
    adb_output_printf("Now unlock your device and confirm the backup operation...\n");
    fflush(stdout);
    // The backup stream is copied into the file until the device closes it.
    copy_to_file(device.get(), output.get());
    return 0;
}

int restore_command(int argc, const char** argv) {
    if (argc != 2) adb_output_fatal("restore requires an argument");
    adb_output_printf("WARNING: adb restore is deprecated and may be removed in a future release\n");

    unique_fd input(open_cloexec(argv[1], O_RDONLY));
    if (input < 0) {
        adb_output_printf("adb: unable to open file %s: %s\n", argv[1], strerror(errno));
        return -1;
    }
    std::string error;
    unique_fd device(adb_connect("restore:", &error));
    if (device < 0) {
        adb_output_printf("adb: unable to connect for restore: %s\n", error.c_str());
        return -1;
    }
    adb_output_printf("Now unlock your device and confirm the restore operation.\n");
    fflush(stdout);
    // The order is fixed: the whole file first, then the zero marker, then whatever the device
    // sends back, copied to stdout until it closes.
    copy_to_file(input.get(), device.get());
    write_zeros(kRestoreEndMarkerSize, device.get());
    copy_to_file(device.get(), STDOUT_FILENO);
    return 0;
}
