#pragma once

// Namespaces of a test's own, so that what a case changes (its network
// interfaces, a missing /proc) does not outlive it: the case runs in a child
// process, and a direct run of a test binary gives the same results as one
// process per case.

#include <functional>
#include <string>

#include <gtest/gtest.h>

struct Isolation {
    // A network namespace of its own, with its loopback up.
    bool own_network = false;
    // A mount namespace of its own, / made private, without /proc.
    bool without_proc = false;
};

inline constexpr Isolation kOwnNetwork{true, false};
inline constexpr Isolation kWithoutProc{false, true};
inline constexpr Isolation kOwnNetworkWithoutProc{true, true};

// Enters the namespaces on the calling thread; threads it starts afterwards
// share them. False with the reason when they cannot be made.
bool isolate_calling_thread(const Isolation& isolation, std::string* why);

enum class ChildOutcome { kPassed, kFailed, kSkipped };

struct ChildResult {
    ChildOutcome outcome = ChildOutcome::kFailed;
    std::string why;  // for kSkipped and kFailed
};

// Forks, enters the namespaces in the child and runs `body` there: a test
// body whose assertions report in the child's output. The child's failures
// come back as kFailed; a skip in the body, or namespaces that cannot be
// made, as kSkipped.
ChildResult run_in_isolated_child(const Isolation& isolation, const std::function<void()>& body);

// The child's result as the calling test's: a failure, a skip, or nothing.
#define EXPECT_ISOLATED_CHILD_PASSES(isolation, body)                            \
    do {                                                                         \
        ChildResult isolated_child_result_ = run_in_isolated_child(isolation, body); \
        if (isolated_child_result_.outcome == ChildOutcome::kSkipped) {          \
            GTEST_SKIP() << isolated_child_result_.why;                          \
        }                                                                        \
        EXPECT_EQ(ChildOutcome::kPassed, isolated_child_result_.outcome)         \
                << isolated_child_result_.why;                                   \
    } while (0)
