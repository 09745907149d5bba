#pragma once

namespace lorvane {

// Points, sizes and rectangles in the window system's coordinates: points
// (not pixels), origin at the bottom left, y growing upwards. On the screen
// the origin is the bottom-left corner of the first screen (the one with the
// menu bar); inside a window it is the bottom-left corner of the window's
// content; inside a view, that of the view's bounds. A desktop whose toolkit
// counts from the top left converts at its edge, never above it:
// e.g. a 100 x 50 window at the top-left corner of a 1440 x 900 screen has
// the frame {0, 850, 100, 50}.
struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;

    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point origin, Size size)
        : origin(origin)
        , size(size)
    {
    }
    constexpr Rect(double x, double y, double width, double height)
        : origin { x, y }
        , size { width, height }
    {
    }

    constexpr double minX() const { return origin.x; }
    constexpr double minY() const { return origin.y; }
    constexpr double maxX() const { return origin.x + size.width; }
    constexpr double maxY() const { return origin.y + size.height; }
    constexpr double midX() const { return origin.x + size.width / 2; }
    constexpr double midY() const { return origin.y + size.height / 2; }
    constexpr bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // Points on the left and bottom edges are inside, those on the right and
    // top edges are not.
    constexpr bool contains(Point point) const
    {
        return point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
    }
    // The overlap of two rectangles; empty (zero size) when they do not overlap.
    Rect intersection(const Rect& other) const;

    bool operator==(const Rect&) const = default;
};

}
