#pragma once

#include <string>

namespace foundation {

// Opens a web page (an http or https URL) in the user's browser, as the
// desktop opens links: through xdg-open, or the program that
// $VISTLE_URL_OPENER names ("none": nothing is opened). The URL is handed
// over as one argument, never through a shell. False, with the reason, when
// the URL is no web page or no opener could be started.
bool openURLOnDesktop(const std::string& url, std::string* error);

}  // namespace foundation
