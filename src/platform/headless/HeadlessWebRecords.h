#pragma once

#include "platform/core/Value.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/WindowHandle.h"
#include "platform/web/EngineAppHooks.h"
#include "platform/web/EngineClient.h"
#include "platform/web/EngineCommandLine.h"
#include "platform/web/EngineHandles.h"
#include "platform/web/LoadError.h"
#include "platform/web/MainEngine.h"
#include "platform/web/PageDelegate.h"
#include "platform/web/WebFrame.h"
#include "platform/web/WebRequest.h"
#include "platform/web/WebResponse.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the headless engines record of the program's answers, for tests to read.
namespace lorvane {

// A request a HeadlessPage offered to willSendRequest.
struct HeadlessSentRequest {
    WebFrame frame {};
    // As sent: the engine's fields with the delegate's set over them.
    WebRequest request {};
    bool cancelled = false;
};

// A script dialog or file control of a HeadlessPage and its answer.
struct HeadlessDialog {
    enum class Kind { Alert, Confirm, Prompt, OpenPanel };

    Kind kind = Kind::Alert;
    WebFrame frame {};
    std::string message {};
    std::string defaultText {}; // a prompt's
    FileSelection selection = FileSelection::Single; // an open panel's
    // The reply came, or was dropped.
    bool answered = false;
    bool dropped = false;
    bool confirmed = false; // a confirmation's answer
    std::optional<std::string> promptAnswer {};
    std::vector<std::string> chosenFiles {}; // an open panel's answer
};

// A download of the HeadlessPageEngine.
struct HeadlessDownload {
    uint64_t identifier = 0;
    WebResponse response {};
    // Set when the engine told the completion.
    bool completed = false;
    std::optional<LoadError> error {};
    std::string temporaryFile {};
    // The completion moved the file away before the engine deleted it.
    bool fileKept = false;
};

// A process of the HeadlessMainEngine and its command line as the program
// left it.
struct HeadlessEngineProcess {
    std::string type {}; // "" for the browser process
    EngineCommandLine commandLine { "" };
};

// A script extension registered with the HeadlessMainEngine.
struct HeadlessExtension {
    std::string name {};
    std::string source {};
    // The names of the native functions its source declares.
    std::vector<std::string> nativeFunctions {};
    bool accepted = false;
};

// A script context of the HeadlessMainEngine and the globals set in it.
struct HeadlessScriptContext {
    EngineFrame frame {};
    std::string url {};
    std::map<std::string, Value> globals {};
};

// A script the program ran in a frame of the HeadlessMainEngine.
struct HeadlessExecutedScript {
    EngineFrame frame {};
    std::string code {};
    std::string scriptURL {};
    int startLine = 0;
};

// A browser of the HeadlessMainEngine.
struct HeadlessEngineBrowser {
    EngineBrowser browser {};
    WindowHandle host {};
    Rect bounds {};
    std::string url {};
    EngineBrowserSettings settings {};
    // A pop-up window the engine opened because the client let it.
    bool isPopup = false;
    bool closed = false;
};

// A page's request for capture devices and the program's answer.
struct HeadlessMediaRequest {
    EngineFrame frame {};
    std::string origin {};
    MediaPermissions requested {};
    // Set when the reply came (or was dropped: nothing granted).
    std::optional<MediaPermissions> granted {};
};

// A certificate error of a main-engine load and the program's answer.
struct HeadlessCertificateError {
    EngineFrame frame {};
    std::string url {};
    ServerTrustChallenge challenge {};
    // Set when the reply came (or was dropped: Refuse).
    std::optional<ServerTrustDecision> decision {};
};

// A log-in a main-engine document's server asked for, and the program's
// answer.
struct HeadlessLogInChallenge {
    EngineFrame frame {};
    AuthenticationChallenge challenge {};
    // Set when the reply came (or was dropped: Cancel).
    std::optional<AuthenticationAnswer::Disposition> disposition {};
    // The credential sent (UseCredential).
    std::string user {};
    std::string password {};
};

// A sub-resource a document of the HeadlessMainEngine asked for, and whether
// the client cancelled it.
struct HeadlessResourceLoad {
    EngineFrame frame {};
    std::string url {};
    bool cancelled = false;
};

// A file control of a HeadlessMainEngine page and the client's answer.
struct HeadlessFileDialog {
    EngineBrowser browser {};
    FileSelection selection = FileSelection::Single;
    // Set when the reply came (or was dropped: no file).
    std::optional<std::vector<std::string>> chosenFiles {};
};

// A script dialog of a HeadlessMainEngine page, with the answer the client
// gave (none yet: still open; a dropped reply answers as EngineClient says).
struct HeadlessScriptDialog {
    enum class Kind { Alert, Confirm, Prompt };
    EngineBrowser browser {};
    Kind kind = Kind::Alert;
    std::string pageTitle {};
    std::string message {};
    bool answered = false;
    // A confirmation's answer; a prompt's text.
    bool confirmed = false;
    std::optional<std::string> text {};
};

// A context menu of a HeadlessMainEngine page: the engine's entries and those
// the client let it show.
struct HeadlessContextMenu {
    EngineBrowser browser {};
    std::vector<ContextMenuItem> defaultItems {};
    std::vector<ContextMenuItem> shownItems {};
};

// Text the program inserted into a HeadlessMainEngine page.
struct HeadlessInsertedText {
    EngineBrowser browser {};
    std::string text {};
};

// A script's call of a native function and whether the handler took it.
struct HeadlessNativeCall {
    NativeCall call {};
    // Unset while a call passed on later has not run yet.
    std::optional<bool> handled {};
};

}
