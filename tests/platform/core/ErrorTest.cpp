#include "platform/core/Error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lorvane {
namespace {

Error systemError(int errorNumber, std::string description)
{
    Error error = Error::make("lorvane.file", errorNumber, std::move(description));
    error.systemErrorNumber = errorNumber;
    return error;
}

// An error of the system's wrapped twice still tells its reason; an outer
// error with a reason of its own tells that one.
TEST(ErrorTest, TheNearestSystemReasonIsTold)
{
    Error wrapped = Error::make("lorvane.settings", 7, "The settings could not be saved.");
    wrapped.withUnderlying(
        Error::make("lorvane.middle", 1, "In between.").withUnderlying(systemError(ENOSPC, "Could not write.")));
    EXPECT_EQ(wrapped.systemReason(), "No space left on device");

    Error outer = systemError(EROFS, "Could not replace the file.");
    outer.withUnderlying(systemError(ENOSPC, "Could not write."));
    EXPECT_EQ(outer.systemReason(), "Read-only file system");
}

TEST(ErrorTest, ThePersonReadsTheDescriptionAndTheSystemReason)
{
    struct Case {
        const char* name;
        Error error;
        const char* expected;
    } const kCases[] = {
        { "sentence", systemError(EACCES, "Could not write the file."),
            "Could not write the file. Permission denied." },
        { "no full stop", systemError(EROFS, "Could not write the file"),
            "Could not write the file. Read-only file system." },
        { "no reason", Error::make("d", 1, "The file is damaged."), "The file is damaged." },
        { "no description", systemError(ENOSPC, ""), "No space left on device." },
        { "wrapped", Error::make("d", 2, "Could not save.").withUnderlying(systemError(EACCES, "x")),
            "Could not save. Permission denied." },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.descriptionWithSystemReason(), c.expected);
    }
}

}
}
