#pragma once

namespace uikit {

// Base of every delegate protocol, so that one "set the delegate" call can
// take any of them; a view keeps its delegate weakly and uses it only when it
// adopts the view's own protocol.
class Delegate {
  public:
    virtual ~Delegate() = default;
};

}  // namespace uikit
