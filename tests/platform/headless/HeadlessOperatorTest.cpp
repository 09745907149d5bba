#include "MachineTestSupport.h"

#include "platform/ui/CheckBox.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"

namespace lorvane {
namespace {

using testing_support::MachineTest;
using Strings = std::vector<std::string>;

class HeadlessOperatorTest : public MachineTest {
protected:
    // A lock-screen-like window: a password field, a check box, a default
    // button, a hidden button and a disabled one.
    std::unique_ptr<Window> showForm()
    {
        auto window = showWindow("form");
        View& content = window->contentView();
        auto& field = content.addSubview(
            std::make_unique<TextField>("password", Rect(10, 200, 200, 24), TextField::Kind::Secure));
        field.setAction([this, &field] { events_.push_back("entered " + std::string(field.stringValue().view())); });
        content.addSubview(std::make_unique<TextField>("name", Rect(10, 170, 200, 24)));
        content.addSubview(std::make_unique<CheckBox>("override", Rect(10, 140, 200, 20), "Override"))
            .setAction([this] { events_.push_back("toggled"); });
        auto& ok = content.addSubview(std::make_unique<Button>("ok", Rect(300, 10, 80, 30), "OK"));
        ok.setKeyEquivalent(std::string(Button::kReturnKeyEquivalent));
        ok.setAction([this] { events_.push_back("OK"); });
        auto& group = content.addSubview(std::make_unique<View>("group", Rect(0, 50, 200, 50)));
        group.addSubview(std::make_unique<Button>("hidden", Rect(0, 0, 80, 30), "Hidden"));
        group.setHidden(true);
        content.addSubview(std::make_unique<Button>("disabled", Rect(100, 10, 80, 30), "Disabled")).setEnabled(false);
        return window;
    }

    std::vector<std::string> events_;
};

TEST_F(HeadlessOperatorTest, TypingTickingAndClickingActLikeAUser)
{
    auto form = showForm();
    ASSERT_TRUE(user_.type(*form, "password", "first")) << user_.lastRefusal();
    ASSERT_TRUE(user_.type(*form, "password", "second"));
    EXPECT_EQ(form->firstResponder(), form->contentView().findView("password"));
    EXPECT_TRUE(form->isKeyWindow());
    ASSERT_TRUE(user_.pressEnter(*form, "password"));
    ASSERT_TRUE(user_.pressEnter(*form, "name")) << "without an action: the default button";
    ASSERT_TRUE(user_.tick(*form, "override", true));
    ASSERT_TRUE(user_.tick(*form, "override", true));
    ASSERT_TRUE(user_.tick(*form, "override", false));
    EXPECT_EQ(events_, (Strings { "entered second", "OK", "toggled", "toggled" }));

    struct Case {
        const char* name;
        std::function<bool()> act;
        const char* refusal;
    } cases[] = {
        { "a missing view", [&] { return user_.click(*form, "missing"); },
            "the window of kind \"form\" has no view \"missing\"" },
        { "a view in a hidden group", [&] { return user_.click(*form, "hidden"); }, "the view \"hidden\" is hidden" },
        { "a disabled button", [&] { return user_.click(*form, "disabled"); }, "the button \"disabled\" is disabled" },
        { "typing into a check box", [&] { return user_.type(*form, "override", "x"); },
            "the view \"override\" is not a text field" },
        { "a window off the screen",
            [&] {
                form->orderOut();
                return user_.click(*form, "ok");
            },
            "the window of kind \"form\" is not on the screen" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.act());
        EXPECT_EQ(user_.lastRefusal(), c.refusal);
    }
    EXPECT_EQ(events_.size(), 4u);
}

TEST_F(HeadlessOperatorTest, AClickRaisesAndActivatesUnlessTheWindowSaysNot)
{
    const RunningApplication other
        = machine_.workspace().launch({ 0, "org.example.other", "Other", "", "", false, false, false });
    auto form = showForm();
    auto cover = showWindow("cover", 26, { .ordersFrontOnClick = false });
    int coverClicks = 0;
    addButton(*cover, "button", coverClicks);
    auto front = showWindow("front");
    machine_.workspace().activate(other.processIdentifier);
    ASSERT_FALSE(machine_.application().isActive());

    ASSERT_TRUE(user_.click(*cover, "button"));
    EXPECT_EQ(coverClicks, 1) << "the click still reaches the button";
    EXPECT_FALSE(machine_.application().isActive());
    EXPECT_EQ(stack(), (Strings { "cover", "front", "form" }));

    ASSERT_TRUE(user_.click(*form, "ok"));
    EXPECT_TRUE(machine_.application().isActive());
    EXPECT_TRUE(form->isKeyWindow());
    EXPECT_EQ(stack(), (Strings { "cover", "form", "front" }));
    runtime_.runUntilIdle();
}

TEST_F(HeadlessOperatorTest, ViewsThatHandleTheMouseGetEachEvent)
{
    auto dock = showWindow("dock", 30, { .ordersFrontOnClick = false }, Rect(0, 0, 1440, 40));
    auto& item = dock->contentView().addSubview(std::make_unique<Button>("item", Rect(8, 4, 32, 32), "Item"));
    Strings events;
    item.setMouseHandlers(MouseHandlers {
        [&] { events.push_back("down"); },
        [&] { events.push_back("up"); },
        [&] { events.push_back("right down"); },
        [&] { events.push_back("right up"); },
        [&] { events.push_back("entered"); },
        [&] { events.push_back("exited"); },
    });
    item.setAction([&] { events.push_back("action"); });
    ASSERT_TRUE(user_.movePointerInto(*dock, "item"));
    EXPECT_EQ(machine_.input().pointerLocation(), (Point { 24, 20 }));
    ASSERT_TRUE(user_.pressMouse(*dock, "item"));
    ASSERT_TRUE(user_.releaseMouse(*dock, "item"));
    ASSERT_TRUE(user_.click(*dock, "item"));
    ASSERT_TRUE(user_.pressRightMouse(*dock, "item"));
    ASSERT_TRUE(user_.releaseRightMouse(*dock, "item"));
    ASSERT_TRUE(user_.movePointerOutOf(*dock, "item"));
    EXPECT_FALSE(item.bounds().contains(machine_.input().pointerLocation()));
    EXPECT_EQ(events, (Strings { "entered", "down", "up", "down", "up", "right down", "right up", "exited" }))
        << "the handlers decide whether the action runs";

    auto& plain = dock->contentView().addSubview(std::make_unique<Button>("plain", Rect(48, 4, 32, 32), "Plain"));
    EXPECT_FALSE(user_.pressMouse(*dock, "plain"));
    EXPECT_EQ(user_.lastRefusal(), "the view \"plain\" does not handle the mouse itself");
    (void)plain;
}

TEST_F(HeadlessOperatorTest, DescribeShowsTheWindowAsAUserSeesIt)
{
    auto window = showWindow("lock", kScreenSaverWindowLevel);
    window->setTitle("Locked");
    auto& title = window->contentView().addSubview(std::make_unique<Label>("alertTitle", Rect(0, 0, 100, 20)));
    title.setStringValue("Siri Locked QVT!");
    window->contentView().addSubview(
        std::make_unique<TextField>("lockedAlertPasswordField", Rect(0, 30, 100, 20), TextField::Kind::Secure));
    auto& box = window->contentView().addSubview(
        std::make_unique<CheckBox>("overrideCheckForSiri", Rect(0, 60, 100, 20), "Override"));
    box.setHidden(true);
    EXPECT_EQ(HeadlessOperator::describe(*window),
        "Window \"lock\" titled \"Locked\" at level 1000\n"
        "  View\n"
        "    Label \"Siri Locked QVT!\" #alertTitle\n"
        "    SecureTextField #lockedAlertPasswordField\n"
        "    CheckBox [ ] \"Override\" #overrideCheckForSiri (hidden)\n");
}

// What the user types is the field's text at once; the program takes it when
// the edit ends, once, whatever ends it.
TEST_F(HeadlessOperatorTest, AnEditEndsOnReturnWhenTheFocusMovesOrWhenTheWindowEndsEdits)
{
    struct Case {
        const char* name;
        std::function<void(Window&)> end;
        Strings events;
    };
    const Case kCases[] = {
        { "Return", [&](Window& form) { ASSERT_TRUE(user_.pressEnter(form, "name")); },
            { "ended typed", "OK" } },
        { "another field takes the focus", [&](Window& form) { ASSERT_TRUE(user_.click(form, "password")); },
            { "ended typed" } },
        { "typing in another field", [&](Window& form) { ASSERT_TRUE(user_.type(form, "password", "p")); },
            { "ended typed" } },
        { "a check box is ticked", [&](Window& form) { ASSERT_TRUE(user_.tick(form, "override", true)); },
            { "ended typed", "toggled" } },
        { "a button is clicked", [&](Window& form) { ASSERT_TRUE(user_.click(form, "ok")); },
            { "ended typed", "OK" } },
        { "a click elsewhere in the window", [&](Window& form) { ASSERT_TRUE(user_.click(form)); },
            { "ended typed" } },
        { "the window ends every edit", [](Window& form) { form.endEditing(); }, { "ended typed" } },
        { "the program's own text replaces the edit",
            [](Window& form) {
                form.contentView().find<TextField>("name")->setStringValue("program");
                form.endEditing();
            },
            {} },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        auto form = showForm();
        auto* name = form->contentView().find<TextField>("name");
        name->setEditingEndedAction([this, name] { events_.push_back("ended " + std::string(name->stringValue().view())); });
        ASSERT_TRUE(user_.type(*form, "name", "typed"));
        EXPECT_EQ(name->stringValue().view(), "typed");
        EXPECT_TRUE(name->isBeingEdited());
        EXPECT_TRUE(events_.empty()) << "nothing is taken while the edit goes on";
        c.end(*form);
        EXPECT_EQ(events_, c.events);
        EXPECT_FALSE(name->isBeingEdited());
        form->endEditing();
        EXPECT_EQ(events_, c.events) << "an edit ends once";
    }
}

}
}
