#include "platform/core/BuildInfo.h"

#include <cstdio>

int main(int argc, char** argv)
{
    std::printf("%s %s (%s)\n", lorvane::buildinfo::kBundleName, lorvane::buildinfo::kShortVersion,
        lorvane::buildinfo::kBuildNumber);
    return 0;
}
