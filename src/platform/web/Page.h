#pragma once

#include "platform/web/WebPreferences.h"
#include "platform/web/WebRequest.h"

#include <functional>
#include <optional>
#include <string>

namespace lorvane {

// Editing commands a page carries out on its focused content, as the user's
// key or menu would: copy and cut put the selection on the general
// pasteboard, paste inserts the pasteboard's text.
enum class EditingCommand { Copy, Cut, Paste };

// Text zoom of the page's toolbar buttons. Engines without text-only zoom
// (every Chromium) scale the whole page instead.
enum class TextSizeChange { Smaller, Larger };

// One web page in a window of the program (not the main exam page, which is
// the MainEngine's): the stand-in for the platform's web view. Made by
// PageEngine::createPage; what it loads is decided by its PageDelegate.
//
// Destroying the page closes it: loads stop, a script window it opened is
// not touched, and its delegate is not called again, also not for answers it
// still owes (their replies are dropped). Downloads it started go on (see
// ResponseDecision).
//
// Threads: main thread only. Lifetime: borrows its engine, which must outlive
// it, and its delegate, which must outlive it or close it first.
class Page {
public:
    // Answers an evaluated script with its result as text, or nullopt when it
    // failed or gave no text.
    using ScriptCompletion = std::function<void(std::optional<std::string> result)>;

    virtual ~Page();

    // Starts a navigation of the main frame to the request (it passes the
    // delegate's decisions like any other navigation).
    virtual void load(const WebRequest& request) = 0;
    // Loads the main frame's document again (NavigationType::Reload).
    virtual void reload() = 0;
    // Stops every load of the page; provisional loads fail with
    // LoadErrorKind::Cancelled.
    virtual void stopLoading() = 0;

    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    // The back-forward list. Switching it off empties it, and it stays empty
    // (back and forward do nothing) until it is switched on again; switching
    // off and on is how the program clears the history. On at first.
    virtual void setHistoryEnabled(bool enabled) = 0;
    virtual bool isHistoryEnabled() const = 0;

    // The User-Agent of every request of the page from now on; empty restores
    // the engine's default (PageEngine::defaultUserAgent). See
    // PageEngineCapabilities::userAgentPerPage.
    virtual void setCustomUserAgent(const std::string& userAgent) = 0;
    virtual void setPreferences(const WebPreferences& preferences) = 0;

    // Runs a script in the main frame's document; the completion is called
    // once, on a later turn of the main loop. While the page waits for the
    // answer to a script dialog, engines may answer only after it ended: read
    // title() rather than "document.title" there.
    virtual void evaluateScript(const std::string& script, ScriptCompletion completion) = 0;
    virtual void performEditingCommand(EditingCommand command) = 0;
    // The text selected in the page's focused document ("" for none), and
    // text put in place of that selection as typing would (an empty text
    // deletes it): copy and paste that never touch the general pasteboard.
    virtual std::string selectedText() const = 0;
    virtual void insertText(const std::string& text) = 0;
    virtual void changeTextSize(TextSizeChange change) = 0;

    // The page's view leaves this many points at the top of its window's
    // content free, for the window's own bars; 0 at first. It keeps filling
    // the rest as the window changes size.
    virtual void setTopInset(double points) = 0;

    // The URL of the main frame's committed document ("" before the first).
    virtual std::string mainFrameURL() const = 0;
    // The main frame document's title ("" when it has none).
    virtual std::string title() const = 0;
    // Whether the main frame shows a document or is loading one.
    virtual bool hasDocument() const = 0;

    // Closes the page now (as destroying it does) while its owner still holds it.
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
};

}
