#pragma once

// Everything of a view tree that its drawing depends on, as text: a change
// of any view's place, look or content changes it. Far cheaper than
// drawing, so live windows and overlays compare it and draw only when it
// changed.

#include <string>

namespace uikit {

class View;

std::string drawingFingerprint(const View& view);

}  // namespace uikit
