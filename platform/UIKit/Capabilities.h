#pragma once

#include <memory>
#include <string>

#include "UIKit/Color.h"
#include "UIKit/Delegate.h"
#include "UIKit/Font.h"
#include "UIKit/Geometry.h"

namespace uikit {

// The optional setters a view may answer. Code that styles any view (the
// view builder) asks for one with dynamic_cast, as the platform's code asks
// whether an object responds to a selector, and does nothing when the view
// lacks it.

class TextSettable {
  public:
    virtual ~TextSettable() = default;
    virtual const std::string& text() const = 0;
    virtual void setText(const std::string& text) = 0;
};

class TextColorSettable {
  public:
    virtual ~TextColorSettable() = default;
    virtual void setTextColor(const Color& color) = 0;
};

class TextAlignmentSettable {
  public:
    virtual ~TextAlignmentSettable() = default;
    virtual void setTextAlignment(TextAlignment alignment) = 0;
};

class FontSettable {
  public:
    virtual ~FontSettable() = default;
    virtual const Font& font() const = 0;
    virtual void setFont(const Font& font) = 0;
};

class EditableSettable {
  public:
    virtual ~EditableSettable() = default;
    virtual void setEditable(bool editable) = 0;
};

class ContentInsetSettable {
  public:
    virtual ~ContentInsetSettable() = default;
    virtual void setContentInset(const EdgeInsets& insets) = 0;
};

class SecureTextEntrySettable {
  public:
    virtual ~SecureTextEntrySettable() = default;
    virtual void setSecureTextEntry(bool secure) = 0;
};

// Takes any delegate and keeps it (weakly) when it adopts the view's own
// delegate protocol; another object leaves the delegate unset.
class DelegateSettable {
  public:
    virtual ~DelegateSettable() = default;
    virtual void setDelegateObject(const std::shared_ptr<Delegate>& delegate) = 0;
};

}  // namespace uikit
