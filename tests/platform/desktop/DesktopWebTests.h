#pragma once

#include "DesktopWebTestSupport.h"

#include "platform/desktop/DesktopMainEngine.h"
#include "platform/desktop/DesktopPageEngine.h"
#include "platform/web/EngineAppHooks.h"
#include "platform/web/EngineCommandLine.h"

#include <functional>
#include <string>
#include <vector>

namespace lorvane::testing_support {

// The program's hooks as the main engine's tests give them: the extension of
// the exam page with one native function, two globals per document and a
// random text each frame draws, and a switch the engine must refuse.
class TestEngineHooks final : public EngineAppHooks {
public:
    static constexpr const char* kExtensionSource
        = "var app;if (!app)    app = {};(function() {    app.ChangeTextInJS = function(text) {        native "
          "function ChangeTextInJS();        return ChangeTextInJS(text);    };})();";

    void onBeforeCommandLineProcessing(const std::string& processType, EngineCommandLine& commandLine) override
    {
        processTypes.push_back(processType);
        commandLine.appendSwitch("ignore-certificate-errors");
        commandLine.appendSwitchWithValue("log-level", "0");
    }

    void onWebKitInitialized(ExtensionRegistrar& registrar) override;

    void onContextCreated(EngineBrowser, EngineFrame frame, ScriptContext& context) override
    {
        ++contexts;
        contextFrames.push_back(frame);
        context.setGlobal("qvtSecureVariable", "document-" + std::to_string(contexts));
        context.setGlobal("canRecordScreen", false);
        context.setRandomTextGlobal("frameIdentifier", "###:###:###:###:###:###", "0123456789ABCDEF");
    }

    std::vector<std::string> processTypes;
    bool extensionRegistered = false;
    int contexts = 0;
    std::vector<EngineFrame> contextFrames;
    std::vector<NativeCall> nativeCalls;
    // Runs inside each native call the handler takes.
    std::function<void(const NativeCall&)> onNativeCall;
};

// The engines the tests share, with the windows they show their pages in.
struct DesktopWebEnvironment {
    static DesktopWebEnvironment& get();
    DesktopWebEnvironment();
    ~DesktopWebEnvironment();

    HostWindows windows;
    TestEngineHooks hooks;
    DesktopMainEngine mainEngine;
    DesktopPageEngine pageEngine;
};

}
