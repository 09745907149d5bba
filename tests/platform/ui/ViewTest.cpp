#include "platform/ui/AttributedString.h"
#include "platform/ui/Button.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/Menu.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

TEST(ViewTest, ATreeFindsItsViewsAndHandsThemBack)
{
    View root("root", Rect(0, 0, 400, 300));
    auto& panel = root.addSubview(std::make_unique<View>("panel", Rect(50, 40, 200, 100)));
    auto& title = panel.addSubview(std::make_unique<Label>("title", Rect(10, 20, 100, 20)));
    auto& ok = root.addSubview(std::make_unique<Button>("ok", Rect(300, 10, 80, 30), "OK"));
    EXPECT_EQ(root.findView("title"), &title);
    EXPECT_EQ(root.find<Button>("ok"), &ok);
    EXPECT_EQ(root.find<Button>("title"), nullptr) << "found, but of another class";
    EXPECT_EQ(root.findView("missing"), nullptr);
    EXPECT_EQ(title.convertToWindow(Rect(1, 2, 3, 4)), Rect(61, 62, 3, 4));

    panel.setHidden(true);
    EXPECT_TRUE(title.isHiddenOrHasHiddenAncestor());
    EXPECT_FALSE(title.isHidden());

    std::unique_ptr<View> removed = panel.removeFromSuperview();
    ASSERT_EQ(removed.get(), &panel);
    EXPECT_EQ(panel.superview(), nullptr);
    EXPECT_EQ(root.findView("title"), nullptr);
    EXPECT_EQ(root.subviews().size(), 1u);
    EXPECT_EQ(root.removeFromSuperview(), nullptr);
    root.addSubview(std::move(removed));
    EXPECT_EQ(root.findView("title"), &title);
}

TEST(ViewTest, AButtonRunsItsActionOnlyWhileEnabled)
{
    int clicks = 0;
    auto owner = std::make_unique<View>();
    auto& button = owner->addSubview(std::make_unique<Button>("reload", Rect(), "Reload"));
    button.setAction([&] { ++clicks; });
    button.performClick();
    button.setEnabled(false);
    button.performClick();
    EXPECT_EQ(clicks, 1);
    // An action may destroy its own button.
    button.setEnabled(true);
    button.setAction([&] {
        owner.reset();
        ++clicks;
    });
    button.performClick();
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(owner);
}

TEST(ViewTest, AttributedStringsKeepTheirRuns)
{
    AttributedString text("plain ");
    text.append("bold", Font::boldSystem()).append("", Font::smallSystem()).append(AttributedString(" end"));
    EXPECT_EQ(text.string(), "plain bold end");
    ASSERT_EQ(text.runs().size(), 3u) << "empty runs are dropped";
    EXPECT_EQ(text.runs()[1].font.weight, FontWeight::Bold);
    EXPECT_TRUE(AttributedString().isEmpty());
}

TEST(ViewTest, RectanglesOverlap)
{
    struct Case {
        Rect a, b, overlap;
    } cases[] = {
        { Rect(0, 0, 100, 100), Rect(50, 50, 100, 100), Rect(50, 50, 50, 50) },
        { Rect(0, 0, 100, 100), Rect(100, 0, 10, 10), Rect(100, 0, 0, 0) },
        { Rect(0, 0, 100, 100), Rect(-10, -10, 500, 500), Rect(0, 0, 100, 100) },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.intersection(c.b), c.overlap);
        EXPECT_EQ(c.b.intersection(c.a), c.overlap);
    }
    EXPECT_TRUE(Rect(0, 0, 10, 10).contains({ 0, 0 }));
    EXPECT_FALSE(Rect(0, 0, 10, 10).contains({ 10, 5 }));
}

TEST(ViewTest, MenusInsertAndRemoveByIndex)
{
    Menu menu("Windows");
    menu.addItem({ "Second", nullptr });
    menu.insertItem({ "First", nullptr }, 0);
    menu.addItem({ "Third", nullptr });
    menu.removeItemAtIndex(1);
    EXPECT_EQ(menu.numberOfItems(), 2u);
    EXPECT_EQ(menu.indexOfItemWithTitle("Third"), 1u);
    EXPECT_FALSE(menu.indexOfItemWithTitle("Second"));
}

}
}
