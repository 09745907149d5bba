#include "platform/ui/AttributedString.h"

#include <utility>

namespace lorvane {

AttributedString& AttributedString::append(TextRun run)
{
    if (!run.text.empty())
        runs_.push_back(std::move(run));
    return *this;
}

AttributedString& AttributedString::append(std::string text, Font font, std::optional<Color> color)
{
    return append(TextRun { std::move(text), std::move(font), color, 0 });
}

AttributedString& AttributedString::append(const AttributedString& other)
{
    runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
    return *this;
}

std::string AttributedString::string() const
{
    std::string text;
    for (const TextRun& run : runs_)
        text += run.text;
    return text;
}

}
