#pragma once

// Helpers shared by the desktop's two browser engines (Qt WebEngine). Internal
// to platform/desktop: this header includes Qt.

#include "platform/web/EngineCommandLine.h"
#include "platform/web/LoadError.h"
#include "platform/web/PageDelegate.h"
#include "platform/web/ServerTrustHandler.h"

#include <QString>
#include <QUrl>

#include <QPointer>
#include <QWidget>

class QAction;
class QEvent;
class QMenu;
class QWebEngineCertificateError;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineUrlRequestInfo;
class QWebEngineView;

#include <functional>
#include <string>
#include <vector>

namespace lorvane::desktop_web {

inline QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

inline std::string toStdString(const QString& text)
{
    return text.toStdString();
}

// The URL's text as the engines report it (hosts in A-labels).
std::string urlText(const QUrl& url);

// Whether the calling code runs on the application's main thread.
bool isMainThread();

// Appends the command line's switches to the engine's switches
// (QTWEBENGINE_CHROMIUM_FLAGS), which it reads once, when its first profile is
// made. Switches the engine must never take are left out
// (kRefusedEngineSwitches). What the environment brought along has been
// screened before the application was made (screenEnvironment).
void appendEngineSwitches(const EngineCommandLine& commandLine);

// Switches the engine never takes from the program's hooks: certificate
// errors are decided by the program, never ignored wholesale; no debugging
// port or pipe lets another program drive the pages; web security stays on
// (no page reads local files or other sites' documents, and no page of an
// https site runs insecure content).
inline constexpr const char* kRefusedEngineSwitches[] = { "ignore-certificate-errors", "remote-debugging-port",
    "remote-debugging-pipe", "remote-debugging-address", "remote-allow-origins", "disable-web-security",
    "allow-running-insecure-content", "auto-open-devtools-for-tabs" };

// The URL schemes of the program's own links ("qvt" over http, "qvts" over
// https): the engines know them (prepareBeforeApplication registers them),
// so that every navigation to them reaches the program's navigation hooks,
// and load nothing for them.
inline constexpr const char* kProgramSchemes[] = { "qvt", "qvts" };

// What every profile of the program's engines gets: no page hands a URL of a
// scheme the engine does not load to another program of the desktop, local
// documents reach neither local files nor remote URLs, scripts never paste,
// and the program's schemes load nothing.
void secureProfile(QWebEngineProfile& profile);

// Shows the context menu of `view` at `position`: the entries of the
// engine's own menu for the view's last request, by tag (the action's number
// counted from 1), and "Inspect Element" (kContextMenuTagInspectElement) when
// `withInspector`, are offered to `choose`, which gives the items to show in
// their order with their titles. Choosing "Inspect Element" runs `inspect`.
// `choose` may take the view away: nothing is shown then. Nothing is shown
// either when no item is left.
void showContextMenu(QWebEngineView& view, QPoint position, bool withInspector,
    const std::function<std::vector<ContextMenuItem>(const std::vector<ContextMenuItem>& defaults)>& choose,
    std::function<void()> inspect);

// Shows the engine's inspector of `page` at the element of its last context
// menu: its dev-tools front end (which goes nowhere else) in a panel over the
// lower part of `over`'s window, with a button that hides it, made the first
// time into `panel`; no debugging port. The panel's page belongs to `page`'s
// profile: the panel must go before the profile.
void showInspector(QWebEnginePage& page, QWidget& over, QPointer<QWidget>& panel);
// A request of the inspector's front end for a part of itself: a document of
// the engine's own asking for the engine's own (no page's request has a
// first party of that scheme, since no page navigates to it).
bool isInspectorRequest(const QWebEngineUrlRequestInfo& info);
// A request of the engine's PDF viewer for a part of itself: its extension's
// files and the engine's shared resources, asked by the viewer's document
// (no page's request has a first party of the viewer's origin, since no page
// navigates to it). The PDF it shows came through the frame's navigation.
bool isPdfViewerRequest(const QWebEngineUrlRequestInfo& info);

// While the pasteboard is private (QtPasteboard::pagesPastePrivately): a
// paste key (Control+V, Control+Shift+V, Shift+Insert, the Paste key).
bool isPasteKey(const QEvent& event);
// While the pasteboard is private, an input event that would paste from the
// session: a middle click (the selection's paste), or text dragged in from
// another program.
bool pastesFromSession(const QEvent& event);

// A load failure of the engine (Chromium's network error codes, negative) as
// the platform reports it.
LoadError loadErrorForEngineCode(int code, const std::string& failingURL);

// The chain and server of a certificate the engine refused, as the program
// decides it.
ServerTrustChallenge challengeOf(const QWebEngineCertificateError& error);

// Refuses every log-in a proxy asks the page for (the engine's only proxy is
// the program's own, which asks for none): left alone, the engine would send
// an empty user name and password.
void refuseProxyLogIns(QWebEnginePage& page);

}
