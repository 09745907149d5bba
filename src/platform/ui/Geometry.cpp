#include "platform/ui/Geometry.h"

#include <algorithm>

namespace lorvane {

Rect Rect::intersection(const Rect& other) const
{
    const double left = std::max(minX(), other.minX());
    const double bottom = std::max(minY(), other.minY());
    const double right = std::min(maxX(), other.maxX());
    const double top = std::min(maxY(), other.maxY());
    if (right <= left || top <= bottom)
        return Rect(left, bottom, 0, 0);
    return Rect(left, bottom, right - left, top - bottom);
}

}
