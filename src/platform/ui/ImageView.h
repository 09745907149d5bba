#pragma once

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <optional>

namespace lorvane {

// Draws an image centred in its bounds.
class ImageView : public View {
public:
    using View::View;

    const std::optional<Image>& image() const { return image_; }
    void setImage(std::optional<Image> image) { update(image_, std::move(image)); }

private:
    std::optional<Image> image_;
};

}
