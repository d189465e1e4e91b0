/*
 * Splits install arguments into recognized flags and the rest, and decides the install mode plus
 * an optional fallback. choose_install_modes applies its rules in a fixed order: incompatible
 * flags terminate, and an explicit streaming choice wins. Incremental is then used unless disabled
 * by the flags, by a device without abb_exec, by the ADB_INSTALL_DEFAULT_INCREMENTAL environment
 * variable, or by the device's own setting. When incremental was not requested outright, the
 * preferred mode becomes its fallback. check_streaming_supported is then applied to the chosen
 * pair.
 */
#include "client/install_modes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include <android-base/parsebool.h>
#include <android-base/strings.h>

#include "adb_utils.h"

using android::base::ParseBool;
using android::base::ParseBoolResult;

namespace {

// The option is written out at least as far as the shortest accepted form.
bool abbreviates(std::string_view word, std::string_view option, size_t shortest) {
    // "--incr" (6 characters, the shortest) matches "--incremental", "--inc" is too short, and
    // "--incrementalx" is longer than the option and fails.
    return word.size() >= shortest && word.size() <= option.size() &&
           option.substr(0, word.size()) == word;
}

// The device's own default for incremental installs: false gives Disable,
// anything else leaves the choice alone.
IncrementalChoice device_default_choice() {
    std::string error;
    android::base::unique_fd fd = send_abb_exec_command(
            {"settings", "get", "enable_adb_incremental_install_default"}, &error);
    // A failed query leaves the choice undecided, so the install still tries incremental with a
    // fallback.
    if (fd < 0) {
        fprintf(stderr, "adb: retrieving the default device installation mode failed: %s",
                error.c_str());
        return IncrementalChoice::None;
    }
    char reply[kServiceReplyBufferSize] = {};
    read_service_reply(fd.get(), reply, sizeof(reply));
    // The setting comes back as a line of text: "0\n" is as false as "0".
    return ParseBool(android::base::Trim(reply)) == ParseBoolResult::kFalse ? IncrementalChoice::Disable
                                                       : IncrementalChoice::None;
}

}  // namespace

// Flags are applied in order, so a later flag overrides an earlier one: "--incr --no-incr" ends as
// Disable. Unrecognized arguments keep their order in remaining.
InstallOptions split_install_options(const std::vector<std::string>& args) {
    InstallOptions options;
    for (const std::string& arg : args) {
        if (arg == "--streaming") {
            options.mode = PackageInstallMode::Stream;
        } else if (arg == "--no-streaming") {
            options.mode = PackageInstallMode::Push;
        } else if (abbreviates(arg, "--incremental", strlen("--incr"))) {
            options.incremental = IncrementalChoice::Enable;
        } else if (abbreviates(arg, "--no-incremental", strlen("--no-incr"))) {
            options.incremental = IncrementalChoice::Disable;
        } else if (arg == "--wait") {
            options.wait = true;
        } else {
            options.remaining.push_back(arg);
        }
    }
    return options;
}

// Agent options are dropped instead of being passed on with the remaining arguments.
FastDeployOptions split_fast_deploy_options(const std::vector<std::string>& args) {
    FastDeployOptions options;
    for (const std::string& arg : args) {
        if (arg == "--fastdeploy") {
            options.fast_deploy = true;
        } else if (arg == "--no-fastdeploy") {
            options.fast_deploy = false;
        } else if (arg == "--force-agent" || arg == "--date-check-agent" ||
                   arg == "--version-check-agent") {
            // Agent options only matter to fast deploy, which this program lacks.
        } else {
            options.remaining.push_back(arg);
        }
    }
    return options;
}

InstallModes choose_install_modes(PackageInstallMode mode, bool fast_deploy,
                                  IncrementalChoice incremental) {
    // Only an explicit Enable conflicts with fast deploy; an undecided choice does not.
    if (incremental == IncrementalChoice::Enable && fast_deploy) {
        terminate_with_message(
                "--incremental and --fast-deploy options are incompatible. Please choose one");
    }

    if (mode != PackageInstallMode::Default) {
        if (incremental == IncrementalChoice::Enable) {
            terminate_with_message("--incremental is not compatible with other installation modes");
        }
        // Streaming or pushing was asked for explicitly, so there is no fallback, and None or
        // Disable is ignored.
        return {mode, std::nullopt};
    }

    // Without abb_exec an undecided choice quietly becomes Disable, while an explicit Enable is
    // fatal.
    if (incremental != IncrementalChoice::Disable && !abb_exec_usable()) {
        if (incremental == IncrementalChoice::None) {
            incremental = IncrementalChoice::Disable;
        } else {
            terminate_with_message("Device doesn't support incremental installations");
        }
    }

    if (incremental == IncrementalChoice::None) {
        if (const char* value = getenv("ADB_INSTALL_DEFAULT_INCREMENTAL")) {
            // The variable can only disable. A true or unparsable value leaves the decision to the
            // device setting.
            if (ParseBool(value) == ParseBoolResult::kFalse) {
                incremental = IncrementalChoice::Disable;
            }
        }
    }

    if (incremental == IncrementalChoice::None) incremental = device_default_choice();

    switch (incremental) {
        case IncrementalChoice::Enable:
            return {PackageInstallMode::Incremental, std::nullopt};
        // An undecided choice tries incremental first and falls back to the preferred mode. An
        // explicit Enable gets no fallback.
        case IncrementalChoice::None:
            return {PackageInstallMode::Incremental, preferred_install_mode()};
        case IncrementalChoice::Disable:
            break;
    }
    return {preferred_install_mode(), std::nullopt};
}

void check_streaming_supported(const InstallModes& modes) {
    // A missing fallback defaults to Push, so it never counts as a streaming request.
    bool wants_stream = modes.primary == PackageInstallMode::Stream ||
                        modes.fallback.value_or(PackageInstallMode::Push) ==
                                PackageInstallMode::Stream;
    if (wants_stream && preferred_install_mode() == PackageInstallMode::Push) {
        terminate_with_message("Attempting to use streaming install on unsupported device");
    }
}
