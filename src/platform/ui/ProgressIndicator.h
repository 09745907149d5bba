#pragma once

#include "platform/ui/View.h"

namespace lorvane {

// A spinning progress indicator: turns while animating.
class ProgressIndicator : public View {
public:
    // The size of a spinning indicator of the regular control size.
    static constexpr Size kSpinningSize { 32, 32 };

    using View::View;

    bool isAnimating() const { return animating_; }
    void startAnimation() { update(animating_, true); }
    void stopAnimation() { update(animating_, false); }
    // Light on dark (for dark backgrounds) instead of dark on light.
    bool hasDarkAppearance() const { return darkAppearance_; }
    void setDarkAppearance(bool dark) { update(darkAppearance_, dark); }

private:
    bool animating_ = false;
    bool darkAppearance_ = false;
};

}
