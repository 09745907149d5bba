#pragma once

#include "platform/ui/AttributedString.h"
#include "platform/ui/View.h"

namespace lorvane {

enum class TextAlignment { Natural, Center };
enum class LineBreakMode { WordWrap, TruncateMiddle };

// Text that the user reads and cannot edit (a non-editable text field); a
// selectable label lets the user select and copy it.
class Label : public View {
public:
    using View::View;

    const AttributedString& attributedStringValue() const { return text_; }
    void setAttributedStringValue(AttributedString text) { update(text_, std::move(text)); }
    std::string stringValue() const { return text_.string(); }
    // One run in the system font.
    void setStringValue(std::string text) { setAttributedStringValue(AttributedString(std::move(text))); }

    TextAlignment alignment() const { return alignment_; }
    void setAlignment(TextAlignment alignment) { update(alignment_, alignment); }
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode) { update(lineBreakMode_, mode); }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable) { update(selectable_, selectable); }

private:
    AttributedString text_;
    TextAlignment alignment_ = TextAlignment::Natural;
    LineBreakMode lineBreakMode_ = LineBreakMode::WordWrap;
    bool selectable_ = false;
};

}
