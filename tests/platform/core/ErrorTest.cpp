#include "platform/core/Error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lorvane {
namespace {

TEST(ErrorTest, TheSystemReasonIsFoundWhereverTheChainCarriesIt)
{
    Error cause = Error::fromSystem("lorvane.file", ENOSPC, "Could not write the file.", "/x: No space left on device");
    EXPECT_EQ(cause.code, ENOSPC);
    EXPECT_EQ(cause.systemReason, "No space left on device");

    Error wrapped = Error::make("lorvane.settings", 7, "The settings could not be saved.");
    EXPECT_EQ(wrapped.findSystemReason(), "");
    wrapped.withUnderlying(Error::make("lorvane.middle", 1, "In between.").withUnderlying(cause));
    EXPECT_EQ(wrapped.findSystemReason(), "No space left on device");

    // The outer error's own reason comes first.
    Error outer = Error::fromSystem("lorvane.file", EROFS, "Could not replace the file.");
    outer.withUnderlying(cause);
    EXPECT_EQ(outer.findSystemReason(), "Read-only file system");
}

TEST(ErrorTest, ThePersonReadsTheDescriptionAndTheSystemReason)
{
    struct Case {
        const char* name;
        Error error;
        const char* expected;
    } const kCases[] = {
        { "sentence", Error::fromSystem("d", EACCES, "Could not write the file."),
            "Could not write the file. Permission denied." },
        { "no full stop", Error::fromSystem("d", EROFS, "Could not write the file"),
            "Could not write the file. Read-only file system." },
        { "no reason", Error::make("d", 1, "The file is damaged."), "The file is damaged." },
        { "no description", Error::fromSystem("d", ENOSPC, ""), "No space left on device." },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.descriptionWithSystemReason(), c.expected);
    }
}

}
}
