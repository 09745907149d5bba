#pragma once

#include "platform/ui/WindowHandle.h"
#include "platform/web/Page.h"
#include "platform/web/PageDelegate.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class PageEngine;
class QVTController;
class QVTOSXBrowserController;

// The web view of a browser window other than the exam's main window (an
// additional window, the help page, the temporary settings window): one
// engine Page plus what the exam adds at the level of the view. Reloading
// only as the settings allow (after a confirmation when they ask for one),
// the Control key's copy, cut and paste through a private clipboard,
// dictionary look-up only when allowed, the PDF viewer only when allowed,
// and the learning mode's bookkeeping (`notAllowedURLs`, `dismissAll`) that
// the window's navigation policy keeps.
//
// With the private clipboard on, copy and cut take the page's selected text
// into the window manager's private items and paste inserts it, without the
// system clipboard ever holding exam content; with it off the engine's own
// editing commands run.
//
// Threads: main thread only. Lifetime: owned by its browser window; borrows
// the engine and the window manager, which outlive it. `creatingWebView` is
// a weak reference: it reads null once that view is gone.
class QVTWebView {
public:
    // The page is made at once, in `host` (none: an invisible view), with
    // `delegate` as its delegate and the web preferences of the settings.
    QVTWebView(PageEngine& engine, PageDelegate& delegate, WindowHandle host, QVTOSXBrowserController& browserController);
    ~QVTWebView();
    QVTWebView(const QVTWebView&) = delete;
    QVTWebView& operator=(const QVTWebView&) = delete;

    Page& page() { return *page_; }
    const Page& page() const { return *page_; }
    WindowHandle hostWindow() const { return host_; }
    QVTOSXBrowserController& browserController() const { return browserController_; }

    // The web preferences from the settings as they are now: scripts,
    // pop-ups (`blockPopUpWindows` negated), plug-ins, the PDF viewer
    // (`allowPDFPlugIn`), developer tools, spell checking, local storage and WebGL.
    static WebPreferences webPreferencesFromSettings();
    // Whether a page shows `mimeType` itself: "application/pdf" only while
    // `allowPDFPlugIn` is on, as the engine's preferences then say.
    static bool canShowMIMEType(const std::string& mimeType, bool engineCanShow);

    // Reloads when the settings allow it for this view's window (the main
    // window's or the other windows' settings), asking first when they want a
    // warning; a confirmed reload also clears the learning-mode bookkeeping.
    void reload();
    // The same for any page of a window (the exam's main window, whose page
    // the main engine shows, when `mainWindow`): `reloadPage` runs when the
    // settings allow reloading there, at once or after the user confirmed
    // the warning the settings want, shown for `window`.
    static void reloadAfterConfirming(
        QVTController& controller, WindowHandle window, bool mainWindow, std::function<void()> reloadPage);
    // Control (or Command) with exactly "c", "x" or "v": this view's copy, cut
    // or paste, and true; every other key false (the page handles it).
    bool performKeyEquivalent(const KeyEquivalent& key);
    void copy();
    void cut();
    void paste();
    // A look-up gesture: no dictionary look-up exists here, so it is only
    // logged, as used or blocked by `allowDictionaryLookup`.
    void quickLookWithEvent();
    bool isAutomaticSpellingCorrectionEnabled() const;

    bool dismissAll() const { return dismissAll_; }
    void setDismissAll(bool dismissAll) { dismissAll_ = dismissAll; }
    QVTWebView* creatingWebView() const;
    void setCreatingWebView(QVTWebView* view);
    const std::optional<std::string>& originalURL() const { return originalURL_; }
    void setOriginalURL(std::optional<std::string> url) { originalURL_ = std::move(url); }
    std::vector<std::string>& notAllowedURLs() { return notAllowedURLs_; }

private:
    bool privateClipboardOn() const;
    bool isInMainWindow() const;
    void reloadNow();

    QVTOSXBrowserController& browserController_;
    WindowHandle host_;
    std::unique_ptr<Page> page_;
    bool dismissAll_ = false;
    QVTWebView* creatingWebView_ = nullptr;
    std::weak_ptr<bool> creatingWebViewAlive_;
    std::optional<std::string> originalURL_;
    std::vector<std::string> notAllowedURLs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
