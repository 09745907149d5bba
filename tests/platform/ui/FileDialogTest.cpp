#include "platform/ui/FileDialog.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

TEST(FileDialogTest, SaveAddsTheFirstAllowedSuffixAndOpenTakesOnlyAllowedNames)
{
    struct Case {
        const char* name;
        FileDialogKind kind;
        std::vector<std::string> suffixes;
        const char* path;
        const char* answered;
        bool allowed;
    };
    const Case cases[] = {
        { "save without suffix", FileDialogKind::Save, { "qvt" }, "/home/a/exam", "/home/a/exam.qvt", true },
        { "save with the suffix", FileDialogKind::Save, { "qvt" }, "/home/a/exam.qvt", "/home/a/exam.qvt", true },
        { "save, suffix in capitals", FileDialogKind::Save, { "qvt" }, "/home/a/EXAM.QVT", "/home/a/EXAM.QVT", true },
        { "save, second suffix", FileDialogKind::Save, { "qvt", "plist" }, "/a/b.plist", "/a/b.plist", true },
        { "save, other suffix", FileDialogKind::Save, { "qvt" }, "/a/exam.txt", "/a/exam.txt.qvt", true },
        { "save, a hidden name is no suffix", FileDialogKind::Save, { "qvt" }, "/a/.qvt", "/a/.qvt.qvt", true },
        { "save, dot in the folder only", FileDialogKind::Save, { "qvt" }, "/a.qvt/exam", "/a.qvt/exam.qvt", true },
        { "save, any suffix", FileDialogKind::Save, {}, "/a/exam", "/a/exam", true },
        { "open with the suffix", FileDialogKind::Open, { "qvt" }, "/a/exam.qvt", "/a/exam.qvt", true },
        { "open without it", FileDialogKind::Open, { "qvt" }, "/a/exam.txt", "/a/exam.txt", false },
        { "open, suffix only on the folder", FileDialogKind::Open, { "qvt" }, "/a.qvt/exam", "/a.qvt/exam", false },
        { "open, any suffix", FileDialogKind::Open, {}, "/a/exam.txt", "/a/exam.txt", true },
        { "folder ignores suffixes", FileDialogKind::ChooseFolder, { "qvt" }, "/a/b", "/a/b", true },
        { "relative path", FileDialogKind::Save, { "qvt" }, "exam.qvt", "exam.qvt", false },
        { "empty path", FileDialogKind::Open, {}, "", "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDialog dialog;
        dialog.kind = c.kind;
        dialog.allowedSuffixes = c.suffixes;
        EXPECT_EQ(dialog.withAllowedSuffix(c.path), c.answered);
        EXPECT_EQ(dialog.allows(c.path), c.allowed);
    }
}

}
}
