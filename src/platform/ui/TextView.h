#pragma once

#include "platform/ui/AttributedString.h"
#include "platform/ui/View.h"

namespace lorvane {

// A scrolling view of styled text, usually not editable (the lock log).
// The scroll offset is the distance of the visible part from the top of the
// text, in points.
class TextView : public View {
public:
    using View::View;

    const AttributedString& attributedString() const { return text_; }
    void setAttributedString(AttributedString text) { update(text_, std::move(text)); }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { update(editable_, editable); }
    double scrollOffset() const { return scrollOffset_; }
    void setScrollOffset(double offset) { update(scrollOffset_, offset); }

private:
    AttributedString text_;
    bool editable_ = false;
    double scrollOffset_ = 0;
};

}
