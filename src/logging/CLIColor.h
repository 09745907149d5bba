#pragma once

namespace lorvane {

// A colour given by red, green, blue and alpha components from 0 to 1: the
// colour the terminal logger's profiles are set with. A value; any thread.
class CLIColor {
public:
    static CLIColor colorWithCalibratedRed(double red, double green, double blue, double alpha)
    {
        return CLIColor(red, green, blue, alpha);
    }

    double red() const { return red_; }
    double green() const { return green_; }
    double blue() const { return blue_; }
    double alpha() const { return alpha_; }

    // Writes the components that are asked for (non-null pointers).
    void getRed(double* red, double* green, double* blue, double* alpha) const
    {
        if (red)
            *red = red_;
        if (green)
            *green = green_;
        if (blue)
            *blue = blue_;
        if (alpha)
            *alpha = alpha_;
    }

private:
    CLIColor(double red, double green, double blue, double alpha)
        : red_(red)
        , green_(green)
        , blue_(blue)
        , alpha_(alpha)
    {
    }

    double red_;
    double green_;
    double blue_;
    double alpha_;
};

}
