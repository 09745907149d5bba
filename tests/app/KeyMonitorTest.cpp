#include "AppTestSupport.h"

#include <algorithm>

namespace lorvane::testing_support {
namespace {

using Outcome = HeadlessInput::Delivery::Outcome;

class KeyMonitorTest : public ControllerTest { };

struct Press {
    uint16_t keyCode;
    uint32_t modifiers;
    bool consumed;
};

TEST_F(KeyMonitorTest, CombinationsAndNearMisses)
{
    constexpr uint32_t kLeftOption = ModifierFlags::kLeftOption;
    constexpr uint32_t kRightOption = ModifierFlags::kRightOption;
    constexpr uint32_t kLeftShift = ModifierFlags::kLeftShift;
    constexpr uint32_t kRightShift = ModifierFlags::kRightShift;
    struct Case {
        const char* name;
        std::vector<Press> presses;
        std::vector<std::string> browserCalls;
        int preferencesOpened;
    } const kCases[] = {
        { "left Option + Tab", { { kKeyCodeTab, kLeftOption, true } }, { "activateNextOpenWindow" }, 0 },
        { "left Option + left Shift + Tab", { { kKeyCodeTab, kLeftOption | kLeftShift, true } },
            { "activatePreviousOpenWindow" }, 0 },
        { "right Option + Tab passes", { { kKeyCodeTab, kRightOption, false } }, {}, 0 },
        { "left Option + right Shift + Tab is the forward cycle",
            { { kKeyCodeTab, kLeftOption | kRightShift, true } }, { "activateNextOpenWindow" }, 0 },
        { "Tab alone passes", { { kKeyCodeTab, 0, false } }, {}, 0 },
        { "left Option + another key passes", { { kKeyCodeQ, kLeftOption, false } }, {}, 0 },
        { "F3 then F6 opens the preferences", { { kKeyCodeF3, 0, true }, { kKeyCodeF6, 0, true } }, {}, 1 },
        { "F6 alone is swallowed and opens nothing", { { kKeyCodeF6, 0, true } }, {}, 0 },
        { "F3 twice then F6 opens once",
            { { kKeyCodeF3, 0, true }, { kKeyCodeF3, 0, true }, { kKeyCodeF6, 0, true }, { kKeyCodeF6, 0, true } }, {},
            1 },
        { "F3 and F6 with modifiers", { { kKeyCodeF3, kRightShift, true }, { kKeyCodeF6, kLeftOption, true } }, {}, 1 },
        { "a key between F3 and F6 does not break the pair",
            { { kKeyCodeF3, 0, true }, { kKeyCodeQ, 0, false }, { kKeyCodeF6, 0, true } }, {}, 1 },
    };
    born();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh pair for every case.
        (void)user_.pressKey(kKeyCodeF6);
        browser().forgetCalls();
        forgetTranscript();
        for (const Press& press : c.presses) {
            const HeadlessInput::Delivery delivery = user_.pressKey(press.keyCode, ModifierFlags { press.modifiers });
            EXPECT_EQ(delivery.outcome == Outcome::ConsumedByKeyMonitor, press.consumed) << "key " << press.keyCode;
        }
        // The window cycling commands (opening the preferences re-levels the
        // browser windows too).
        std::vector<std::string> cycling;
        for (const std::string& call : browser().calls()) {
            if (call.starts_with("activate"))
                cycling.push_back(call);
        }
        EXPECT_EQ(cycling, c.browserCalls);
        EXPECT_EQ(std::count(transcript().begin(), transcript().end(), "keyMonitor openPreferences"),
            c.preferencesOpened);
    }
}

}
}
