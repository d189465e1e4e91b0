#pragma once

#include <optional>
#include <string>

// The value of an environment variable (possibly empty), or none when the
// name is empty or the variable is not set. The environment is expected to
// be written only during start-up.
std::optional<std::string> getenv_optional(const std::string& name);
