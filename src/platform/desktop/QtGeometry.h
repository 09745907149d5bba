#pragma once

// Internal to platform/desktop: the edge between the platform's coordinates
// (bottom-left origin, y up, the first screen's bottom-left corner at 0,0) and
// Qt's (top-left origin, y down, virtual-desktop pixels).

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <QColor>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include <cmath>

namespace lorvane::qtgeometry {

// The first screen's rectangle in Qt's coordinates: the reference of both systems.
inline QRect referenceScreen()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect(0, 0, 0, 0);
}

inline Rect fromQt(const QRect& rect)
{
    QRect reference = referenceScreen();
    return Rect(rect.x() - reference.x(), reference.y() + reference.height() - (rect.y() + rect.height()),
        rect.width(), rect.height());
}

inline QRect toQt(const Rect& rect)
{
    QRect reference = referenceScreen();
    int width = static_cast<int>(std::lround(rect.size.width));
    int height = static_cast<int>(std::lround(rect.size.height));
    int x = static_cast<int>(std::lround(rect.origin.x)) + reference.x();
    int y = reference.y() + reference.height() - static_cast<int>(std::lround(rect.origin.y)) - height;
    return QRect(x, y, width, height);
}

// A view's frame in its superview (bottom-left) as a child widget's geometry (top-left).
inline QRect childToQt(const Rect& frame, double superviewHeight)
{
    int width = static_cast<int>(std::lround(frame.size.width));
    int height = static_cast<int>(std::lround(frame.size.height));
    int x = static_cast<int>(std::lround(frame.origin.x));
    int y = static_cast<int>(std::lround(superviewHeight - frame.origin.y)) - height;
    return QRect(x, y, width, height);
}

inline QColor toQt(const Color& color)
{
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
        static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

}
