#pragma once

// The main engine's script side: extensions whose native functions reach the
// program over a web channel, and the globals of each document. Internal to
// platform/desktop: this header includes Qt.

#include "platform/core/Value.h"
#include "platform/web/EngineAppHooks.h"
#include "platform/web/ScriptGlobals.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWebEnginePage;
class QWebEngineProfile;

namespace lorvane::desktop_web {

// A script extension registered by the program.
struct Extension {
    std::string name;
    std::string source;
    std::unique_ptr<NativeFunctionHandler> handler;
};

// The names declared by "native function NAME(" in an extension's source.
std::vector<std::string> declaredNativeFunctions(const std::string& source);

// The extension's source as the engine runs it: each "native function
// NAME();" declaration becomes a function that passes the call to the
// program and yields undefined.
std::string bridgedExtensionSource(const std::string& source);

// Adds the scripts of the extensions to every page of the profile, run in
// every frame before the page's own.
void installExtensionScripts(QWebEngineProfile& profile, const std::vector<Extension>& extensions);

// Gives the page a web channel over which the extensions' native functions
// reach their handlers. `complete` fills in the call's browser and frame and
// answers false when the call must be dropped (the browser is gone). The
// extensions must outlive the page.
void installNativeBridge(QWebEnginePage& page, const std::vector<Extension>& extensions,
    std::function<bool(NativeCall&)> complete);

// Sets the globals every frame of the page's next documents gets before its
// own scripts run; each frame draws the random texts for itself from the
// engine's secure random source (crypto.getRandomValues), uniformly over
// the alphabet.
void setDocumentGlobals(QWebEnginePage& page, const ScriptGlobals& globals);

}
