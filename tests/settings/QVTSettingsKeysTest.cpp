#include "settings/QVTSettingsKeys.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

TEST(QVTSettingsKeysTest, PrefixKey)
{
    struct Case {
        const char* name;
        const char* key;
    } const kCases[] = {
        { "allowQuit", "org_tarnwick_QVT_allowQuit" },
        { "examKeySalt", "org_tarnwick_QVT_examKeySalt" },
        { "originatorVersion", "org_tarnwick_originatorVersion" },
        { "copyBrowserExamKeyToClipboardWhenQuitting", "org_tarnwick_copyBrowserExamKeyToClipboardWhenQuitting" },
        // Only the exact names keep the client prefix.
        { "OriginatorVersion", "org_tarnwick_QVT_OriginatorVersion" },
        { "originatorVersion2", "org_tarnwick_QVT_originatorVersion2" },
        // Other client values are stored under their full keys by their owners, never through prefixKey.
        { "elevateWindowLevels", "org_tarnwick_QVT_elevateWindowLevels" },
        { "", "org_tarnwick_QVT_" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prefixKey(c.name), c.key);
    }
}

}
}
