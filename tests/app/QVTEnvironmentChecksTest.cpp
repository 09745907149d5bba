#include "app/QVTEnvironmentChecks.h"

#include "global/MyGlobals.h"
#include "platform/headless/HeadlessPasteboard.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace lorvane {
namespace {

TEST(QVTEnvironmentChecksTest, ApplicationsFolderOnWholePathComponents)
{
    struct Case {
        const char* path;
        bool allowUser;
        bool inside;
    } const kCases[] = {
        { "/usr/bin/lorvane", false, true },
        { "/usr/local/bin/lorvane", false, true },
        { "/opt/lorvane/lorvane", false, true },
        { "/optx/lorvane", false, false },
        { "/usrlocal/bin/lorvane", false, false },
        { "/opt/../tmp/lorvane", false, false },
        { "/usr/./bin/../bin/lorvane", false, true },
        { "/tmp/lorvane", false, false },
        { "/home/kim/.local/bin/lorvane", false, false },
        { "/home/kim/.local/bin/lorvane", true, true },
        { "/home/kim/.localized/lorvane", true, false },
        { "/home/kim/.local/../Downloads/lorvane", true, false },
        { "/usr", false, false },
        { "usr/bin/lorvane", false, false },
        { "", false, false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(environment::isInApplicationsFolder(c.path, c.allowUser, "/home/kim"), c.inside);
    }
}

TEST(QVTEnvironmentChecksTest, SymbolicLinksAreResolvedBeforeComparing)
{
    testing::TemporaryFolder folder;
    std::string inside = folder.path("inside");
    std::string outside = folder.path("outside");
    ASSERT_EQ(::mkdir(inside.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    testing::TemporaryFolder::write(outside + "/lorvane", "");
    // A link inside the folder that leads out of it does not count as inside.
    ASSERT_EQ(::symlink((outside + "/lorvane").c_str(), (inside + "/lorvane").c_str()), 0);
    EXPECT_FALSE(environment::isPathInsideFolder(inside + "/lorvane", inside));
    EXPECT_TRUE(environment::isPathInsideFolder(inside + "/lorvane", outside));
}

TEST(QVTEnvironmentChecksTest, PasteboardAtStartKeepsTheFirstText)
{
    MyGlobals::sharedMyGlobals().resetForTesting();
    HeadlessPasteboard pasteboard;
    ASSERT_TRUE(pasteboard.writeString("notes"));
    ASSERT_TRUE(pasteboard.writeString("more"));
    environment::clearPasteboardSavingCurrentString(pasteboard);
    EXPECT_TRUE(pasteboard.items().empty());
    EXPECT_EQ(MyGlobals::sharedMyGlobals().pasteboardString(), "notes");

    environment::clearPasteboardSavingCurrentString(pasteboard);
    EXPECT_EQ(MyGlobals::sharedMyGlobals().pasteboardString(), "");
    MyGlobals::sharedMyGlobals().resetForTesting();
}

TEST(QVTEnvironmentChecksTest, PasteboardAtQuitHoldsOnlyTheBrowserExamKeyInHex)
{
    HeadlessPasteboard pasteboard;
    ASSERT_TRUE(pasteboard.writeString("left over"));
    Data key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 9);
    environment::clearPasteboardCopyingBrowserExamKey(pasteboard, key);
    EXPECT_EQ(pasteboard.strings(),
        (std::vector<std::string> { "0009121b242d363f48515a636c757e879099a2abb4bdc6cfd8e1eaf3fc050e17" }));

    environment::clearPasteboardCopyingBrowserExamKey(pasteboard, std::nullopt);
    EXPECT_TRUE(pasteboard.items().empty());
}

}
}
