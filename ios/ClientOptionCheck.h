#pragma once

// Whether the mirroring client can use a request's options, asked before
// anything of the request starts: a run with an option it refuses would end
// before it began, with nothing to show for it.

#include <optional>
#include <string>

#include "VistleClient.h"

// What to tell the person about the first entry the client's own parser
// refuses (naming the option and its value; the parser logs why); nothing
// when it takes them all.
std::optional<std::string> unusableOptionMessage(const ClientOptionList& options);

// What to tell the person about a value refused as not plain words.
std::string refusedOptionMessage(const RefusedOption& refused);
