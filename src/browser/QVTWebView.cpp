#include "browser/QVTWebView.h"

#include "app/QVTController.h"
#include "browser/QVTOSXBrowserController.h"
#include "logging/core/Log.h"
#include "platform/ui/Pasteboard.h"
#include "platform/web/PageEngine.h"
#include "settings/QVTEncryptedUserDefaults.h"

namespace lorvane {

namespace {

constexpr std::string_view kBrowserWindowAllowReloadKey = "org_tarnwick_QVT_browserWindowAllowReload";
constexpr std::string_view kNewBrowserWindowAllowReloadKey = "org_tarnwick_QVT_newBrowserWindowAllowReload";
constexpr std::string_view kShowReloadWarningKey = "org_tarnwick_QVT_showReloadWarning";
constexpr std::string_view kNewBrowserWindowShowReloadWarningKey = "org_tarnwick_QVT_newBrowserWindowShowReloadWarning";
constexpr std::string_view kAllowDictionaryLookupKey = "org_tarnwick_QVT_allowDictionaryLookup";
constexpr std::string_view kAllowPDFPlugInKey = "org_tarnwick_QVT_allowPDFPlugIn";
constexpr std::string_view kEnablePrivateClipboardKey = "org_tarnwick_QVT_enablePrivateClipboard";
constexpr std::string_view kEnablePrivateClipboardMacEnforceKey = "org_tarnwick_QVT_enablePrivateClipboardMacEnforce";
constexpr std::string_view kEnablePlugInsKey = "org_tarnwick_QVT_enablePlugIns";
constexpr std::string_view kEnableJavaScriptKey = "org_tarnwick_QVT_enableJavaScript";
constexpr std::string_view kBlockPopUpWindowsKey = "org_tarnwick_QVT_blockPopUpWindows";
constexpr std::string_view kAllowDeveloperConsoleKey = "org_tarnwick_QVT_allowDeveloperConsole";
constexpr std::string_view kAllowSpellCheckKey = "org_tarnwick_QVT_allowSpellCheck";
constexpr std::string_view kPDFMIMEType = "application/pdf";

QVTEncryptedUserDefaults& settingsStore()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

}

QVTWebView::QVTWebView(
    PageEngine& engine, PageDelegate& delegate, WindowHandle host, QVTOSXBrowserController& browserController)
    : browserController_(browserController)
    , host_(host)
    , page_(engine.createPage(delegate, host))
{
    page_->setPreferences(webPreferencesFromSettings());
}

QVTWebView::~QVTWebView()
{
    *alive_ = false;
}

WebPreferences QVTWebView::webPreferencesFromSettings()
{
    QVTEncryptedUserDefaults& store = settingsStore();
    WebPreferences preferences;
    preferences.javaScriptEnabled = store.secureBoolForKey(kEnableJavaScriptKey);
    preferences.javaScriptCanOpenWindowsAutomatically = !store.secureBoolForKey(kBlockPopUpWindowsKey);
    preferences.plugInsEnabled = store.secureBoolForKey(kEnablePlugInsKey);
    preferences.pdfViewerEnabled = store.secureBoolForKey(kAllowPDFPlugInKey);
    preferences.developerExtrasEnabled = store.secureBoolForKey(kAllowDeveloperConsoleKey);
    preferences.spellCheckingEnabled = store.secureBoolForKey(kAllowSpellCheckKey);
    preferences.localStorageEnabled = true;
    preferences.webGLEnabled = true;
    return preferences;
}

bool QVTWebView::canShowMIMEType(const std::string& mimeType, bool engineCanShow)
{
    if (mimeType == kPDFMIMEType)
        return settingsStore().secureBoolForKey(kAllowPDFPlugInKey) && engineCanShow;
    return engineCanShow;
}

QVTWebView* QVTWebView::creatingWebView() const
{
    return creatingWebViewAlive_.lock() ? creatingWebView_ : nullptr;
}

void QVTWebView::setCreatingWebView(QVTWebView* view)
{
    creatingWebView_ = view;
    creatingWebViewAlive_ = view ? std::weak_ptr<bool>(view->alive_) : std::weak_ptr<bool>();
}

bool QVTWebView::isInMainWindow() const
{
    return host_ && host_ == browserController_.mainBrowserWindow();
}

bool QVTWebView::isAutomaticSpellingCorrectionEnabled() const
{
    return settingsStore().secureBoolForKey(kAllowSpellCheckKey);
}

// Reloading.

void QVTWebView::reload()
{
    const bool warned = settingsStore().secureBoolForKey(
        isInMainWindow() ? kShowReloadWarningKey : kNewBrowserWindowShowReloadWarningKey);
    reloadAfterConfirming(browserController_.qvtController(), host_, isInMainWindow(),
        [this, alive = std::weak_ptr<bool>(alive_), warned] {
            if (!alive.lock())
                return;
            if (warned) {
                notAllowedURLs_.clear();
                dismissAll_ = false;
            }
            reloadNow();
        });
}

void QVTWebView::reloadAfterConfirming(
    QVTController& controller, WindowHandle window, bool mainWindow, std::function<void()> reloadPage)
{
    QVTEncryptedUserDefaults& store = settingsStore();
    if (!store.secureBoolForKey(mainWindow ? kBrowserWindowAllowReloadKey : kNewBrowserWindowAllowReloadKey))
        return;
    if (!store.secureBoolForKey(mainWindow ? kShowReloadWarningKey : kNewBrowserWindowShowReloadWarningKey)) {
        reloadPage();
        return;
    }
    Alert alert = controller.newAlert();
    alert.messageText = "Reload Current Page";
    alert.informativeText = "Do you really want to reload the current web page?";
    alert.addButtonWithTitle("Reload");
    alert.addButtonWithTitle("Cancel");
    alert.alertStyle = AlertStyle::Warning;
    controller.runModalAlert(alert, window, [reloadPage = std::move(reloadPage)](ModalResponse response) {
        if (response == kAlertFirstButtonReturn)
            reloadPage();
    });
}

void QVTWebView::reloadNow()
{
    DDLogInfo("Reloading current webpage");
    page_->reload();
}

// Keys and the clipboard.

bool QVTWebView::performKeyEquivalent(const KeyEquivalent& key)
{
    // The platform's Command key is Control here; both are taken.
    if (!key.modifiers.control() && !key.modifiers.command())
        return false;
    if (key.characters == "c")
        copy();
    else if (key.characters == "x")
        cut();
    else if (key.characters == "v")
        paste();
    else
        return false;
    return true;
}

bool QVTWebView::privateClipboardOn() const
{
    QVTEncryptedUserDefaults& store = settingsStore();
    return store.secureBoolForKey(kEnablePrivateClipboardKey) || store.secureBoolForKey(kEnablePrivateClipboardMacEnforceKey);
}

void QVTWebView::copy()
{
    if (!privateClipboardOn()) {
        page_->performEditingCommand(EditingCommand::Copy);
        return;
    }
    const std::string text = page_->selectedText();
    if (text.empty())
        return;
    PasteboardItem item;
    item.representations.emplace_back(std::string(kPasteboardTypeString), Data(text.begin(), text.end()));
    browserController_.setPrivatePasteboardItems({ std::move(item) });
}

void QVTWebView::cut()
{
    if (!privateClipboardOn()) {
        page_->performEditingCommand(EditingCommand::Cut);
        return;
    }
    if (page_->selectedText().empty())
        return;
    copy();
    page_->insertText({});
}

void QVTWebView::paste()
{
    if (!privateClipboardOn()) {
        page_->performEditingCommand(EditingCommand::Paste);
        return;
    }
    for (const PasteboardItem& item : browserController_.privatePasteboardItems()) {
        for (const auto& [type, bytes] : item.representations) {
            if (type == kPasteboardTypeString) {
                page_->insertText(std::string(bytes.begin(), bytes.end()));
                return;
            }
        }
    }
}

void QVTWebView::quickLookWithEvent()
{
    if (settingsStore().secureBoolForKey(kAllowDictionaryLookupKey))
        DDLogInfo("Dictionary look-up was used! %s (no dictionary look-up exists on this system)", __func__);
    else
        DDLogInfo("Dictionary look-up was blocked! %s", __func__);
}

}
