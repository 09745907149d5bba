#include "platform/desktop/DesktopLog.h"

#include <cstdio>
#include <set>

namespace lorvane::desktoplog {
namespace {

std::function<void(const std::string&)>& handlerSlot()
{
    static std::function<void(const std::string&)> handler;
    return handler;
}

std::set<std::string, std::less<>>& reportedFacilities()
{
    static std::set<std::string, std::less<>> reported;
    return reported;
}

}

void setHandler(std::function<void(const std::string&)> handler)
{
    handlerSlot() = std::move(handler);
}

void log(std::string_view text)
{
    std::string line(text);
    if (handlerSlot())
        handlerSlot()(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

bool logUnsupportedOnce(std::string_view facility, std::string_view text)
{
    if (!reportedFacilities().emplace(facility).second)
        return false;
    log(text);
    return true;
}

void resetForTesting()
{
    reportedFacilities().clear();
    handlerSlot() = nullptr;
}

}
