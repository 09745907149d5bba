#include "logging/DDTTYLoggerColorProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace lorvane {

namespace {

constexpr const char* kEscape = "\033";

struct TableColor {
    std::string foregroundCode;
    std::string backgroundCode;
    uint8_t rgb[3];
};

// The 16 colours as common terminals show them: the 8 plain, then the 8 bright ones.
std::vector<TableColor> makeTable16()
{
    static const uint8_t kColors[16][3] = {
        { 0, 0, 0 }, { 194, 54, 33 }, { 37, 188, 36 }, { 173, 173, 39 }, { 73, 46, 225 }, { 211, 56, 211 },
        { 51, 187, 200 }, { 203, 204, 205 }, { 129, 131, 131 }, { 252, 57, 31 }, { 49, 231, 34 }, { 234, 236, 35 },
        { 88, 51, 255 }, { 249, 53, 248 }, { 20, 240, 240 }, { 233, 235, 235 },
    };
    std::vector<TableColor> table;
    for (int i = 0; i < 16; ++i) {
        std::string bright = i < 8 ? "" : "1;";
        table.push_back({ bright + std::to_string(30 + i % 8) + "m", bright + std::to_string(40 + i % 8) + "m",
            { kColors[i][0], kColors[i][1], kColors[i][2] } });
    }
    return table;
}

// Indices 16 to 255 of the 256-colour table: the 6x6x6 colour cube and the
// 24 greys, with the values the extended table defines for them.
std::vector<TableColor> makeTable256()
{
    std::vector<TableColor> table;
    auto level = [](int step) { return static_cast<uint8_t>(step == 0 ? 0 : 55 + 40 * step); };
    for (int index = 16; index < 256; ++index) {
        TableColor color;
        color.foregroundCode = "38;5;" + std::to_string(index) + "m";
        color.backgroundCode = "48;5;" + std::to_string(index) + "m";
        if (index < 232) {
            int cube = index - 16;
            color.rgb[0] = level(cube / 36);
            color.rgb[1] = level(cube / 6 % 6);
            color.rgb[2] = level(cube % 6);
        } else {
            auto grey = static_cast<uint8_t>(8 + 10 * (index - 232));
            color.rgb[0] = color.rgb[1] = color.rgb[2] = grey;
        }
        table.push_back(std::move(color));
    }
    return table;
}

// Made once, on first use.
const std::vector<TableColor>& tableFor(DDTTYColorSupport support)
{
    static const std::vector<TableColor> table16 = makeTable16();
    static const std::vector<TableColor> table256 = makeTable256();
    return support == DDTTYColorSupport::Table256 ? table256 : table16;
}

size_t nearestIndex(const std::vector<TableColor>& table, const uint8_t rgb[3])
{
    size_t best = 0;
    double bestDistance = INFINITY;
    for (size_t i = 0; i < table.size(); ++i) {
        double distance = 0;
        for (int c = 0; c < 3; ++c) {
            double delta = static_cast<double>(table[i].rgb[c]) - rgb[c];
            distance += delta * delta;
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

uint8_t componentByte(double component)
{
    return static_cast<uint8_t>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
}

void toBytes(const CLIColor& color, uint8_t rgb[3])
{
    rgb[0] = componentByte(color.red());
    rgb[1] = componentByte(color.green());
    rgb[2] = componentByte(color.blue());
}

}

DDTTYLoggerColorProfile::DDTTYLoggerColorProfile(std::optional<CLIColor> foregroundColor,
    std::optional<CLIColor> backgroundColor, uint64_t mask, int32_t context, DDTTYColorSupport support)
    : mask_(mask)
    , context_(context)
{
    if (foregroundColor)
        toBytes(*foregroundColor, foreground_);
    if (backgroundColor)
        toBytes(*backgroundColor, background_);
    if (support == DDTTYColorSupport::None)
        return;

    if (support == DDTTYColorSupport::Rgb) {
        char text[32];
        if (foregroundColor) {
            std::snprintf(text, sizeof text, "%s[fg%u,%u,%u;", kEscape, foreground_[0], foreground_[1], foreground_[2]);
            foregroundSequence_ = text;
        }
        if (backgroundColor) {
            std::snprintf(text, sizeof text, "%s[bg%u,%u,%u;", kEscape, background_[0], background_[1], background_[2]);
            backgroundSequence_ = text;
        }
        if (foregroundColor || backgroundColor)
            resetSequence_ = std::string(kEscape) + "[;";
        return;
    }

    const auto& table = tableFor(support);
    if (foregroundColor) {
        foregroundCode_ = table[nearestIndex(table, foreground_)].foregroundCode;
        foregroundSequence_ = std::string(kEscape) + "[" + foregroundCode_;
    }
    if (backgroundColor) {
        backgroundCode_ = table[nearestIndex(table, background_)].backgroundCode;
        backgroundSequence_ = std::string(kEscape) + "[" + backgroundCode_;
    }
    if (foregroundColor || backgroundColor)
        resetSequence_ = std::string(kEscape) + "[0m";
}

std::string DDTTYLoggerColorProfile::description() const
{
    char text[256];
    std::snprintf(text, sizeof text,
        "<DDTTYLoggerColorProfile: %p mask:%i ctxt:%i fg:%u,%u,%u bg:%u,%u,%u fgCode:%s bgCode:%s>",
        static_cast<const void*>(this), static_cast<int>(mask_), context_, foreground_[0], foreground_[1],
        foreground_[2], background_[0], background_[1], background_[2],
        foregroundCode_.empty() ? "(null)" : foregroundCode_.c_str(),
        backgroundCode_.empty() ? "(null)" : backgroundCode_.c_str());
    return text;
}

}
