#include "platform/ui/Pasteboard.h"

namespace lorvane {

std::vector<std::string> Pasteboard::strings() const
{
    std::vector<std::string> texts;
    for (const PasteboardItem& item : items()) {
        for (const auto& [type, bytes] : item.representations) {
            if (type == kPasteboardTypeString) {
                texts.push_back(toString(bytes));
                break;
            }
        }
    }
    return texts;
}

bool Pasteboard::writeString(std::string_view text)
{
    return writeItems({ PasteboardItem { { { std::string(kPasteboardTypeString), toData(text) } } } });
}

}
