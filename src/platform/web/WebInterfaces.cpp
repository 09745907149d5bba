#include "platform/web/EngineAppHooks.h"
#include "platform/web/EngineClient.h"
#include "platform/web/MainEngine.h"
#include "platform/web/Page.h"
#include "platform/web/PageDelegate.h"
#include "platform/web/PageEngine.h"
#include "platform/web/ServerTrustHandler.h"

namespace lorvane {

NativeFunctionHandler::~NativeFunctionHandler() = default;
ExtensionRegistrar::~ExtensionRegistrar() = default;
ScriptContext::~ScriptContext() = default;
EngineAppHooks::~EngineAppHooks() = default;
EngineClient::~EngineClient() = default;
MainEngine::~MainEngine() = default;
Page::~Page() = default;
PageDelegate::~PageDelegate() = default;
PageEngine::~PageEngine() = default;
ServerTrustHandler::~ServerTrustHandler() = default;

std::string_view renderProcessEndText(RenderProcessEnd::Kind kind)
{
    switch (kind) {
    case RenderProcessEnd::Kind::Normal:
        return "ended normally";
    case RenderProcessEnd::Kind::Abnormal:
        return "ended abnormally";
    case RenderProcessEnd::Kind::Crashed:
        return "crashed";
    case RenderProcessEnd::Kind::Killed:
        return "was killed";
    }
    return "ended abnormally";
}

}
