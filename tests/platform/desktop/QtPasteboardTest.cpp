#include "DesktopTestSupport.h"

#include "platform/desktop/QtPasteboard.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

TEST(QtPasteboardTest, HoldsOneItemAndRefusesWhatX11CannotHold)
{
    desktop_testing::application();
    QtPasteboard pasteboard;
    pasteboard.clearContents();
    EXPECT_TRUE(pasteboard.items().empty());
    ASSERT_TRUE(pasteboard.writeString("Prüfung 1"));
    EXPECT_EQ(pasteboard.strings(), (std::vector<std::string> { "Prüfung 1" }));
    // One item at a time, and only onto a cleared clipboard.
    EXPECT_FALSE(pasteboard.writeString("second"));
    pasteboard.clearContents();
    PasteboardItem text;
    text.representations.emplace_back(std::string(kPasteboardTypeString), toData("a"));
    EXPECT_FALSE(pasteboard.writeItems({ text, text }));
    EXPECT_TRUE(pasteboard.items().empty());

    PasteboardItem rich;
    rich.representations.emplace_back(std::string(kPasteboardTypeString), toData("plain"));
    rich.representations.emplace_back("text/html", toData("<b>plain</b>"));
    ASSERT_TRUE(pasteboard.writeItems({ rich }));
    std::vector<PasteboardItem> items = pasteboard.items();
    ASSERT_EQ(items.size(), 1u);
    auto find = [&](const std::string& type) -> std::string {
        for (const auto& [itemType, bytes] : items[0].representations) {
            if (itemType == type)
                return toString(bytes);
        }
        return "(none)";
    };
    EXPECT_EQ(find(std::string(kPasteboardTypeString)), "plain");
    EXPECT_EQ(find("text/html"), "<b>plain</b>");
    pasteboard.clearContents();
}

}
}
