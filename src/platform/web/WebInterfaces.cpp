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

}
