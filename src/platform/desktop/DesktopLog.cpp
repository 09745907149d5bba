#include "platform/desktop/DesktopLog.h"

#include <QtGlobal>
#include <QString>

#include <cstdio>
#include <mutex>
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

struct Toolkit {
    std::mutex mutex;
    ToolkitHandler handler;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

Toolkit& toolkit()
{
    static Toolkit state;
    return state;
}

ToolkitLevel levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return ToolkitLevel::Debug;
    case QtInfoMsg:
        return ToolkitLevel::Info;
    case QtWarningMsg:
        return ToolkitLevel::Warning;
    case QtCriticalMsg:
        return ToolkitLevel::Critical;
    case QtFatalMsg:
        return ToolkitLevel::Fatal;
    }
    return ToolkitLevel::Warning;
}

void toolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    ToolkitHandler handler;
    QtMessageHandler previous = nullptr;
    {
        std::lock_guard lock(toolkit().mutex);
        handler = toolkit().handler;
        previous = toolkit().previous;
    }
    if (!handler) {
        if (previous)
            previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    std::string text = message.toStdString();
    if (context.category && std::string_view(context.category) != "default")
        text = std::string(context.category) + ": " + text;
    handler(levelOf(type), text);
}

}

void setToolkitHandler(ToolkitHandler handler)
{
    std::lock_guard lock(toolkit().mutex);
    toolkit().handler = std::move(handler);
    if (!toolkit().installed) {
        toolkit().installed = true;
        toolkit().previous = qInstallMessageHandler(toolkitMessage);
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
    std::lock_guard lock(toolkit().mutex);
    toolkit().handler = nullptr;
}

}
