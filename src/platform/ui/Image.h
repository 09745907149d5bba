#pragma once

#include "platform/ui/Geometry.h"

#include <string>

namespace lorvane {

// An image of the program's resources, named as the resources name it
// ("QVTShutDownIcon"), at the size it is drawn. Resources::image() gives an
// image at its natural size; a copy with another size draws the same image
// scaled.
struct Image {
    std::string name;
    Size size;

    bool operator==(const Image&) const = default;
};

}
