/*
 * Wraps getenv so that unset and set-to-empty are told apart, copying the value out.
 */
#include "adb/sysdeps/env.h"

#include <stdlib.h>

std::optional<std::string> getenv_optional(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const char* value = getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}
