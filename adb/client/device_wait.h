#pragma once

// Waiting until a device reaches a state: "wait-for-device",
// "wait-for-usb-recovery", "wait-for-any-disconnect", ...

#include <chrono>
#include <optional>
#include <string>

// Asks the server to answer once the selected device is in the state the
// word names. With a deadline, a wait still pending when it passes fails with
// "timeout expired while waiting for device" in the captured output, and
// *timed_out (when given) tells that case apart from other failures.
bool wait_for_state(const std::string& word,
                    std::optional<std::chrono::milliseconds> deadline = std::nullopt,
                    bool* timed_out = nullptr);
