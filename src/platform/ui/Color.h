#pragma once

namespace lorvane {

// A colour as red, green, blue and alpha components from 0 to 1 (sRGB), with
// the named colours the program uses.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static constexpr Color blackColor() { return { 0, 0, 0, 1 }; }
    static constexpr Color whiteColor() { return { 1, 1, 1, 1 }; }
    static constexpr Color clearColor() { return { 0, 0, 0, 0 }; }
    static constexpr Color redColor() { return { 1, 0, 0, 1 }; }
    static constexpr Color orangeColor() { return { 1, 0.5, 0, 1 }; }
    static constexpr Color greenColor() { return { 0, 1, 0, 1 }; }
    static constexpr Color lightGrayColor() { return { 2.0 / 3, 2.0 / 3, 2.0 / 3, 1 }; }
    static constexpr Color darkGrayColor() { return { 1.0 / 3, 1.0 / 3, 1.0 / 3, 1 }; }

    bool operator==(const Color&) const = default;
};

}
