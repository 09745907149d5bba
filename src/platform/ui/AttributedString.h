#pragma once

#include "platform/ui/Color.h"

#include <optional>
#include <string>
#include <vector>

namespace lorvane {

enum class FontWeight { Regular, Medium, Bold };

// A font by family, size and weight. The empty family is the system font;
// the desktop maps kSystemFontSize and kSmallSystemFontSize to its own
// standard sizes.
struct Font {
    static constexpr double kSystemFontSize = 13;
    static constexpr double kSmallSystemFontSize = 11;

    std::string family;
    double pointSize = kSystemFontSize;
    FontWeight weight = FontWeight::Regular;

    static Font system(double pointSize = kSystemFontSize) { return { {}, pointSize, FontWeight::Regular }; }
    static Font boldSystem(double pointSize = kSystemFontSize) { return { {}, pointSize, FontWeight::Bold }; }
    static Font smallSystem() { return { {}, kSmallSystemFontSize, FontWeight::Regular }; }

    bool operator==(const Font&) const = default;
};

// A piece of text in one style: font, colour (nullopt: the control's
// default text colour) and the line spacing of its paragraph, in points.
struct TextRun {
    std::string text; // UTF-8
    Font font;
    std::optional<Color> color;
    double lineSpacing = 0;

    bool operator==(const TextRun&) const = default;
};

// Styled text: runs in reading order. A plain string converts to one run in
// the system font, so that plain texts can be passed where styled ones go.
class AttributedString {
public:
    AttributedString() = default;
    AttributedString(std::string text) { append(std::move(text)); }
    AttributedString(const char* text)
        : AttributedString(std::string(text))
    {
    }

    // Appends a run; empty text appends nothing.
    AttributedString& append(TextRun run);
    AttributedString& append(std::string text, Font font = Font::system(), std::optional<Color> color = std::nullopt);
    AttributedString& append(const AttributedString& other);

    const std::vector<TextRun>& runs() const { return runs_; }
    // The text without its styles.
    std::string string() const;
    bool isEmpty() const { return runs_.empty(); }

    bool operator==(const AttributedString&) const = default;

private:
    std::vector<TextRun> runs_;
};

}
