#pragma once

#include "platform/core/Value.h"
#include "platform/web/EngineHandles.h"

#include <memory>
#include <string>
#include <vector>

namespace lorvane {

class EngineCommandLine;

// A call of a native function of a script extension from a page's script.
struct NativeCall {
    std::string name {};
    // The script's arguments: strings, booleans, integers and reals as
    // themselves, null and undefined as Null, objects and arrays as Null.
    std::vector<Value> arguments {};
    // The browser of the calling script's context, and its frame.
    EngineBrowser browser {};
    EngineFrame frame {};
};

// The native side of a script extension.
//
// Threads: called where the engine runs scripts: on the main thread for the
// engines of this platform (see MainEngineCapabilities).
class NativeFunctionHandler {
public:
    virtual ~NativeFunctionHandler();

    // Handles the call: false when the handler does not take it (the engine
    // treats the call as not handled). Either way the script's call yields
    // undefined.
    virtual bool execute(const NativeCall& call) = 0;
};

// Registers script extensions while the engine sets up its script engine.
class ExtensionRegistrar {
public:
    virtual ~ExtensionRegistrar();

    // Adds an extension named `name` (e.g. "v8/app") whose script `source` is
    // run in every context before the page's own; each "native function
    // NAME();" declared in it calls `handler` with that name. The engine owns
    // the handler from now on. False when the engine refused the extension
    // (a name taken, a script that does not compile).
    virtual bool registerExtension(
        const std::string& name, const std::string& source, std::unique_ptr<NativeFunctionHandler> handler)
        = 0;
};

// The script context of one frame's document, while it is being created.
class ScriptContext {
public:
    virtual ~ScriptContext();

    // Sets a property of the context's global object, writable, enumerable
    // and deletable, before any script of the page runs: a string, boolean,
    // integer or real value (other kinds are a programming error).
    virtual void setGlobal(const std::string& name, const Value& value) = 0;
    // Sets a property as setGlobal does to a text drawn for this context
    // alone from a secure random source: `shape` with every "#" replaced by
    // a character drawn uniformly from `alphabet` (ASCII). An engine that gives one
    // set of globals to every frame of a document
    // (MainEngineCapabilities::perContextGlobals off) still draws this text
    // in each frame, so that no two frames share it.
    virtual void setRandomTextGlobal(const std::string& name, const std::string& shape, const std::string& alphabet)
        = 0;
};

// The program's hooks into the main engine's processes: the application
// object of the engine, handed to MainEngine::executeSubprocess and
// MainEngine::initialize.
//
// Threads: onBeforeCommandLineProcessing on the main thread before the engine
// starts its threads; the others where the engine runs scripts (the main
// thread on this platform's engines). Every hook must return quickly: the
// page waits meanwhile.
// Lifetime: must outlive the engine's shutdown.
class EngineAppHooks {
public:
    virtual ~EngineAppHooks();

    // Every engine process, before the engine reads its command line:
    // `processType` is "" for the browser process, e.g. "renderer" or "gpu-process".
    virtual void onBeforeCommandLineProcessing(const std::string& processType, EngineCommandLine& commandLine) = 0;
    // Once per script engine, before its first context: the place to register extensions.
    virtual void onWebKitInitialized(ExtensionRegistrar& registrar) = 0;
    // Every new script context (each frame, each document), before the page's
    // own scripts run in it (see MainEngineCapabilities::perContextGlobals).
    virtual void onContextCreated(EngineBrowser browser, EngineFrame frame, ScriptContext& context) = 0;
};

}
