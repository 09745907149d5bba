#include "settings/QVTSettings.h"

#include "global/MyGlobals.h"
#include "platform/core/Assert.h"
#include "settings/QVTPresetSettings.h"
#include "settings/QVTSettingsKeys.h"

#include <cstdlib>
#include <span>

namespace lorvane {
namespace {

// One default as the tables below spell it. Values that cannot be constants
// (the download folder, the originator version) are computed when the
// defaults are built.
struct DefaultEntry {
    enum class Source {
        Boolean,
        Integer,
        Text,
        EmptyArray,
        EmptyData,
        EmptyDictionary,
        PathInHomeFolder,
        OriginatorVersion,
    };
    std::string_view name;
    Source source;
    int64_t number = 0;
    std::string_view text = {};
};

constexpr DefaultEntry yes(std::string_view name)
{
    return { name, DefaultEntry::Source::Boolean, 1 };
}
constexpr DefaultEntry no(std::string_view name)
{
    return { name, DefaultEntry::Source::Boolean, 0 };
}
constexpr DefaultEntry integer(std::string_view name, int64_t value)
{
    return { name, DefaultEntry::Source::Integer, value };
}
constexpr DefaultEntry text(std::string_view name, std::string_view value)
{
    return { name, DefaultEntry::Source::Text, 0, value };
}
constexpr DefaultEntry emptyText(std::string_view name)
{
    return text(name, {});
}
constexpr DefaultEntry emptyArray(std::string_view name)
{
    return { name, DefaultEntry::Source::EmptyArray };
}
constexpr DefaultEntry emptyData(std::string_view name)
{
    return { name, DefaultEntry::Source::EmptyData };
}
constexpr DefaultEntry emptyDictionary(std::string_view name)
{
    return { name, DefaultEntry::Source::EmptyDictionary };
}
// The home folder with `component` appended.
constexpr DefaultEntry pathInHomeFolder(std::string_view name, std::string_view component)
{
    return { name, DefaultEntry::Source::PathInHomeFolder, 0, component };
}
// "QVT_OSX_<short version>_<build version>".
constexpr DefaultEntry originatorVersion(std::string_view name)
{
    return { name, DefaultEntry::Source::OriginatorVersion };
}

// The start page until an exam or the client configures its own: the program's online help.
constexpr std::string_view kHelpPageURL = "https://www.tarnwick.org/lorvane/help/";

// The root settings: every setting a settings file may carry.
constexpr DefaultEntry kRootDefaults[] = {
    // Booleans that default to YES
    yes("allowDeveloperConsole"),
    yes("allowedDisplayBuiltin"),
    yes("allowPreferencesWindow"),
    yes("allowQuit"),
    yes("allowScreenCapture"),
    yes("allowScreenSharing"),
    yes("allowVideoCapture"),
    yes("allowWindowCapture"),
    yes("autoQuitApplications"),
    yes("browserURLSalt"),
    yes("browserWindowAllowReload"),
    yes("createNewDesktop"),
    yes("detectStoppedProcess"),
    yes("downloadAndOpenQvtConfig"),
    yes("enableAppSwitcherCheck"),
    yes("enableJavaScript"),
    yes("enableLogging"),
    yes("enablePlugIns"),
    yes("enablePrivateClipboard"),
    yes("enablePrivateClipboardMacEnforce"),
    yes("enableQvtBrowser"),
    yes("examSessionClearCookiesOnEnd"),
    yes("examSessionClearCookiesOnStart"),
    yes("hookKeys"),
    yes("enableEsc"),
    yes("enableAltTab"),
    yes("enableRightMouse"),
    yes("enableF1"),
    yes("enableF2"),
    yes("enableF3"),
    yes("enableF4"),
    yes("enableF5"),
    yes("enableF6"),
    yes("enableF7"),
    yes("enableF8"),
    yes("enableF9"),
    yes("enableF10"),
    yes("enableF11"),
    yes("enableF12"),
    yes("enableZoomPage"),
    yes("enableZoomText"),
    yes("forceAppFolderInstall"),
    yes("ignoreExitKeys"),
    yes("mobileAllowInlineMediaPlayback"),
    yes("mobileEnableASAM"),
    yes("mobileSupportedFormFactorsCompact"),
    yes("mobileSupportedFormFactorsNonTelephonyCompact"),
    yes("mobileSupportedFormFactorsRegular"),
    yes("mobileSupportedScreenOrientationsCompactPortrait"),
    yes("mobileSupportedScreenOrientationsCompactLandscapeLeft"),
    yes("mobileSupportedScreenOrientationsCompactLandscapeRight"),
    yes("mobileSupportedScreenOrientationsRegularPortrait"),
    yes("mobileSupportedScreenOrientationsRegularPortraitUpsideDown"),
    yes("mobileSupportedScreenOrientationsRegularLandscapeLeft"),
    yes("mobileSupportedScreenOrientationsRegularLandscapeRight"),
    yes("mobilePreventAutoLock"),
    yes("monitorProcesses"),
    yes("newBrowserWindowAllowReload"),
    yes("newBrowserWindowNavigation"),
    yes("disableBluetooth"),
    yes("blockMoreThanOneCamera"),
    yes("blockObsCamera"),
    yes("quitURLConfirm"),
    yes("restartExamPasswordProtected"),
    yes("showBackToStartButton"),
    yes("showMenuBar"),
    yes("showQuitButton"),
    yes("showReloadButton"),
    yes("showTaskBar"),
    yes("showTime"),
    yes("terminateProcesses"),
    // Booleans that default to NO
    no("allowBrowsingBackForward"),
    no("allowDictation"),
    no("allowDictionaryLookup"),
    no("allowDisplayMirroring"),
    no("allowDownUploads"),
    no("allowFlashFullscreen"),
    no("allowPDFPlugIn"),
    no("allowSiri"),
    no("allowSpellCheck"),
    no("allowSwitchToApplications"),
    no("allowUserAppFolderInstall"),
    no("allowUserSwitching"),
    no("allowVirtualMachine"),
    no("allowWlan"),
    no("blockPopUpWindows"),
    no("blockScreenShotsLegacy"),
    no("browserMediaAutoplay"),
    no("browserScreenKeyboard"),
    no("configFileCreateIdentity"),
    no("configFileEncryptUsingIdentity"),
    no("downloadPDFFiles"),
    no("enableBrowserWindowToolbar"),
    no("enableDrawingEditor"),
    no("enableJava"),
    no("enableTouchExit"),
    no("examSessionReconfigureAllow"),
    no("hideBrowserWindowToolbar"),
    no("enableAAC"),
    no("enableCtrlEsc"),
    no("enableAltEsc"),
    no("enableAltMouseWheel"),
    no("enableAltF4"),
    no("enablePrintScreen"),
    no("enableStartMenu"),
    no("ignoreQuitPassword"),
    no("insideQvtEnableChangeAPassword"),
    no("insideQvtEnableEaseOfAccess"),
    no("insideQvtEnableLockThisComputer"),
    no("insideQvtEnableLogOff"),
    no("insideQvtEnableNetworkConnectionSelector"),
    no("insideQvtEnableShutDown"),
    no("insideQvtEnableStartTaskManager"),
    no("insideQvtEnableSwitchUser"),
    no("insideQvtEnableVmWareClientShade"),
    no("killExplorerShell"),
    no("logSendingRequiresAdminPassword"),
    no("mobileAllowPictureInPictureMediaPlayback"),
    no("mobileAllowSingleAppMode"),
    no("mobileAllowQRCodeConfig"),
    no("mobileCompactAllowInlineMediaPlayback"),
    no("mobileEnableGuidedAccessLinkTransform"),
    no("mobileShowSettings"),
    no("mobileSupportedScreenOrientationsCompactPortraitUpsideDown"),
    no("newBrowserWindowByLinkBlockForeign"),
    no("newBrowserWindowByScriptBlockForeign"),
    no("newBrowserWindowShowReloadWarning"),
    no("openDownloads"),
    no("pinEmbeddedCertificates"),
    no("blockScreenSharingEnforced"),
    no("blockWindowCaptureEnforced"),
    no("disableExamPageService"),
    no("disableLogUploadToServer"),
    no("disableProcessDataTransmissionMonitor"),
    no("exitQVTOnceSuspiciousProcessesReachedAllowedRestartLimit"),
    no("quitURLRestart"),
    no("removeBrowserProfile"),
    no("removeLocalStorage"),
    no("restartExamUseStartURL"),
    no("screenSharingMacEnforceBlocked"),
    no("qvtServerFallback"),
    no("sendBrowserExamKey"),
    no("showInputLanguage"),
    no("showNavigationButtons"),
    no("showScanQRCodeButton"),
    no("showReloadWarning"),
    no("startURLAllowDeepLink"),
    no("startURLAppendQueryParameter"),
    no("touchOptimized"),
    no("URLFilterEnable"),
    no("URLFilterEnableContentFilter"),
    no("urlFilterRegex"),
    no("urlFilterTrustedContent"),
    // Integers
    integer("allowedDisplaysMaxNumber", 1),
    integer("allowiOSBetaVersionNumber", 0),
    integer("allowiOSVersionNumberMajor", 9),
    integer("allowiOSVersionNumberMinor", 3),
    integer("allowiOSVersionNumberPatch", 5),
    integer("browserMessagingPingTime", 120000),
    integer("browserUserAgentiOS", 0),
    integer("browserUserAgentMac", 0),
    integer("browserUserAgentWinDesktopMode", 0),
    integer("browserUserAgentWinTouchMode", 0),
    integer("browserViewMode", 0),
    integer("browserWindowShowURL", 0),
    integer("chooseFileToUploadPolicy", 0),
    integer("exitKey1", 2),
    integer("exitKey2", 10),
    integer("exitKey3", 5),
    integer("logLevel", 3),
    integer("mainBrowserWindowPositioning", 1),
    integer("minMacOSVersion", 4),
    integer("mobileStatusBarAppearance", 1),
    integer("mobileStatusBarAppearanceExtended", 1),
    integer("newBrowserWindowByLinkPolicy", 2),
    integer("newBrowserWindowByLinkPositioning", 2),
    integer("newBrowserWindowByScriptPolicy", 2),
    integer("newBrowserWindowShowURL", 2),
    integer("oskBehavior", 2),
    integer("examPageServicePort", 8706),
    integer("traceDataCheckSeconds", 20),
    integer("minimumBytesDataTransmissionToCheckSuspiciousProcess", 40000),
    integer("numberOfTimesAllowedProcessToReopen", 5),
    integer("proxySettingsPolicy", 0),
    integer("qvtConfigPurpose", 1),
    integer("qvtMode", 0),
    integer("qvtServicePolicy", 2),
    integer("taskBarHeight", 40),
    integer("URLFilterMessage", 0),
    integer("zoomMode", 0),
    // Strings
    emptyText("browserUserAgent"),
    emptyText("browserUserAgentiOSCustom"),
    emptyText("browserUserAgentMacCustom"),
    emptyText("browserUserAgentWinDesktopModeCustom"),
    emptyText("browserUserAgentWinTouchModeCustom"),
    emptyText("examSessionReconfigureConfigURL"),
    emptyText("hashedAdminPassword"),
    emptyText("hashedQuitPassword"),
    emptyText("logDirectoryOSX"),
    emptyText("logDirectoryWin"),
    emptyText("zwReadyCheckTeamIdentifier"),
    emptyText("zwReadyCheckSigningIdentifier"),
    emptyText("logEncryptionPassword"),
    emptyText("quitURL"),
    emptyText("restartExamText"),
    emptyText("restartExamURL"),
    emptyText("qvtServerURL"),
    emptyText("blacklistURLFilter"),
    emptyText("whitelistURLFilter"),
    text("browserMessagingSocket", "ws:\\localhost:8706"),
    text("browserUserAgentWinTouchModeIPad",
        "Mozilla/5.0 (iPad; CPU OS 11_4_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/11.0 "
        "Mobile/15E148 Safari/604.1"),
    text("downloadDirectoryWin", "Downloads"),
    text("mainBrowserWindowHeight", "100%"),
    text("mainBrowserWindowWidth", "100%"),
    text("newBrowserWindowByLinkHeight", "100%"),
    text("newBrowserWindowByLinkWidth", "1000"),
    text("logZipEncryption", "aes256"),
    pathInHomeFolder("downloadDirectoryOSX", "Downloads"),
    text("startURL", kHelpPageURL),
    // Lists; the preset extension fills "prohibitedProcesses".
    emptyArray("additionalResources"),
    emptyArray("embeddedCertificates"),
    emptyArray("permittedProcesses"),
    emptyArray("zwReadyCheckAllowedHosts"),
    emptyArray("allowedCameraNames"),
    emptyArray("prohibitedProcesses"),
    emptyArray("URLFilterIgnoreList"),
    emptyArray("URLFilterRules"),
    // Data
    emptyData("configKeySalt"),
    emptyData("examKeySalt"),
    // Empty here; handed out by name it becomes the "proxies" template.
    emptyDictionary("proxies"),
};

// Item templates: every key of a list entry with its default.
constexpr DefaultEntry kAdditionalResourcesTemplate[] = {
    yes("active"),
    no("autoOpen"),
    emptyArray("additionalResources"),
    emptyArray("URLFilterRules"),
    emptyArray("resourceIcons"),
    emptyText("identifier"),
    emptyText("title"),
    emptyText("URL"),
    emptyText("resourceData"),
};

constexpr DefaultEntry kPermittedProcessesTemplate[] = {
    yes("active"),
    no("allowUserToChooseApp"),
    no("autostart"),
    yes("iconInTaskbar"),
    integer("os", 0),
    no("runInBackground"),
    no("strongKill"),
    emptyArray("arguments"),
    emptyText("allowedExecutables"),
    emptyText("description"),
    emptyText("executable"),
    emptyText("identifier"),
    emptyText("path"),
    emptyText("title"),
    emptyText("windowHandlingProcess"),
};

constexpr DefaultEntry kProhibitedProcessesTemplate[] = {
    yes("active"),
    no("currentUser"),
    yes("ignoreInAAC"),
    integer("os", 0),
    no("strongKill"),
    emptyText("allowedExecutables"),
    emptyText("description"),
    emptyText("executable"),
    emptyText("identifier"),
    emptyText("user"),
};

constexpr DefaultEntry kURLFilterRulesTemplate[] = {
    integer("action", 1),
    yes("active"),
    no("regex"),
    emptyText("expression"),
};

constexpr DefaultEntry kEmbeddedCertificatesTemplate[] = {
    emptyData("certificateData"),
    integer("type", 0),
    emptyText("name"),
};

constexpr DefaultEntry kProxiesTemplate[] = {
    no("AutoConfigurationEnabled"),
    no("AutoDiscoveryEnabled"),
    no("ExcludeSimpleHostnames"),
    yes("FTPPassive"),
    emptyArray("ExceptionsList"),
    emptyText("AutoConfigurationJavaScript"),
    emptyText("AutoConfigurationURL"),
    // FTP
    no("FTPEnable"),
    no("FTPRequiresPassword"),
    integer("FTPPort", 21),
    emptyText("FTPPassword"),
    emptyText("FTPProxy"),
    emptyText("FTPUsername"),
    // HTTP
    no("HTTPEnable"),
    no("HTTPRequiresPassword"),
    integer("HTTPPort", 80),
    emptyText("HTTPPassword"),
    emptyText("HTTPProxy"),
    emptyText("HTTPUsername"),
    // HTTPS
    no("HTTPSEnable"),
    no("HTTPSRequiresPassword"),
    integer("HTTPSPort", 443),
    emptyText("HTTPSPassword"),
    emptyText("HTTPSProxy"),
    emptyText("HTTPSUsername"),
    // RTSP
    no("RTSPEnable"),
    no("RTSPRequiresPassword"),
    integer("RTSPPort", 554),
    emptyText("RTSPPassword"),
    emptyText("RTSPProxy"),
    emptyText("RTSPUsername"),
    // SOCKS
    no("SOCKSEnable"),
    no("SOCKSRequiresPassword"),
    integer("SOCKSPort", 1080),
    emptyText("SOCKSPassword"),
    emptyText("SOCKSProxy"),
    emptyText("SOCKSUsername"),
};

struct ItemTemplate {
    std::string_view name;
    std::span<const DefaultEntry> entries;
};

constexpr ItemTemplate kItemTemplates[] = {
    { "additionalResources", kAdditionalResourcesTemplate },
    { "permittedProcesses", kPermittedProcessesTemplate },
    { "prohibitedProcesses", kProhibitedProcessesTemplate },
    { "URLFilterRules", kURLFilterRulesTemplate },
    { "embeddedCertificates", kEmbeddedCertificatesTemplate },
    { "proxies", kProxiesTemplate },
};

// Values that stay on this client and never travel in settings files; stored
// under kClientKeyPrefix.
constexpr DefaultEntry kClientOnlyDefaults[] = {
    integer("browserUserAgentEnvironment", 0),
    integer("chooseIdentityToEmbed", -1),
    integer("configFileIdentity", 0),
    integer("configFileShareKeys", 0),
    yes("configFileShareBrowserExamKey"),
    no("configFileShareConfigKey"),
    emptyDictionary("configKeyContainedKeys"),
    no("copyBrowserExamKeyToClipboardWhenQuitting"),
    no("elevateWindowLevels"),
    originatorVersion("originatorVersion"),
    emptyText("startURLDeepLink"),
    emptyText("startURLQueryParameter"),
};

// The extensions the program ships, by the names MyGlobals::QVTExtensions() lists.
struct ShippedExtension {
    std::string_view name;
    Value::Dictionary (*defaultSettings)();
    Value::Dictionary (*defaultExamSettings)(); // null when the extension has none
};

constexpr ShippedExtension kShippedExtensions[] = {
    { QVTPresetSettings::kName, &QVTPresetSettings::defaultSettings, &QVTPresetSettings::defaultExamSettings },
};

// The user's home folder. Reads $HOME until the platform layer offers its
// own folder look-up.
std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// e.g. ("/home/ana", "Downloads") => "/home/ana/Downloads"
//      ("/home/ana/", "Downloads") => "/home/ana/Downloads"
std::string appendPathComponent(std::string path, std::string_view component)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += component;
    return path;
}

std::string originatorVersionText()
{
    const auto& globals = MyGlobals::sharedMyGlobals();
    return "QVT_OSX_" + globals.infoValueForKey("CFBundleShortVersionString").value_or("") + "_"
        + globals.infoValueForKey("CFBundleVersion").value_or("");
}

Value valueOf(const DefaultEntry& entry)
{
    switch (entry.source) {
    case DefaultEntry::Source::Boolean:
        return Value(entry.number != 0);
    case DefaultEntry::Source::Integer:
        return Value(entry.number);
    case DefaultEntry::Source::Text:
        return Value(entry.text);
    case DefaultEntry::Source::EmptyArray:
        return Value(Value::Array {});
    case DefaultEntry::Source::EmptyData:
        return Value(Data {});
    case DefaultEntry::Source::EmptyDictionary:
        return Value(Value::Dictionary {});
    case DefaultEntry::Source::PathInHomeFolder:
        return Value(appendPathComponent(homeFolder(), entry.text));
    case DefaultEntry::Source::OriginatorVersion:
        return Value(originatorVersionText());
    }
    LORVANE_ASSERT(false);
}

Value::Dictionary dictionaryOf(std::span<const DefaultEntry> entries)
{
    Value::Dictionary dictionary;
    for (const auto& entry : entries) {
        const bool added = dictionary.emplace(std::string(entry.name), valueOf(entry)).second;
        LORVANE_ASSERT(added);
    }
    return dictionary;
}

const Value* entryNamed(const Value::Dictionary& dictionary, std::string_view name)
{
    auto found = dictionary.find(name);
    return found == dictionary.end() ? nullptr : &found->second;
}

Value* entryNamed(Value::Dictionary& dictionary, std::string_view name)
{
    auto found = dictionary.find(name);
    return found == dictionary.end() ? nullptr : &found->second;
}

// The contributions of one extension with every list entry completed by the
// item template of `defaults` named like the list; the entry's keys win. A
// list that has no template (plain values) and entries that are not
// dictionaries are kept as given.
void completeListEntries(Value::Dictionary& contributions, const Value::Dictionary& defaults)
{
    for (auto& [topLevelName, contribution] : contributions) {
        LORVANE_ASSERT(contribution.isDictionary());
        for (auto& [key, value] : contribution.asDictionary()) {
            const Value* itemTemplate = value.isArray() ? entryNamed(defaults, key) : nullptr;
            if (!itemTemplate || !itemTemplate->isDictionary())
                continue;
            for (auto& entry : value.asArray()) {
                if (!entry.isDictionary())
                    continue;
                Value::Dictionary completed = itemTemplate->asDictionary();
                for (auto& [entryKey, entryValue] : entry.asDictionary())
                    completed.insert_or_assign(entryKey, std::move(entryValue));
                entry = Value(std::move(completed));
            }
        }
    }
}

}

// static
QVTSettings& QVTSettings::sharedQVTSettings()
{
    // Function-local statics are created once, under the runtime's lock.
    static QVTSettings shared(extensionsNamed(MyGlobals::QVTExtensions()));
    return shared;
}

QVTSettings::QVTSettings(std::vector<QVTExtension> extensions)
    : extensions_(std::move(extensions))
{
    for (const auto& extension : extensions_)
        LORVANE_ASSERT(extension.defaultSettings);
}

// static
std::vector<QVTExtension> QVTSettings::extensionsNamed(const std::vector<std::string>& names)
{
    std::vector<QVTExtension> extensions;
    for (const auto& name : names) {
        for (const auto& shipped : kShippedExtensions) {
            if (name == shipped.name)
                extensions.push_back({ name, shipped.defaultSettings, shipped.defaultExamSettings });
        }
    }
    return extensions;
}

// static
Value::Dictionary QVTSettings::defaultQVTSettings()
{
    Value::Dictionary defaults { { std::string(kRootSettings), Value(dictionaryOf(kRootDefaults)) } };
    for (const auto& itemTemplate : kItemTemplates)
        defaults.emplace(std::string(itemTemplate.name), Value(dictionaryOf(itemTemplate.entries)));
    return defaults;
}

Value::Dictionary QVTSettings::defaultClientSettings()
{
    std::lock_guard guard(lock_);
    return *clientSettingsLocked();
}

Value::Dictionary QVTSettings::defaultExamSettings()
{
    std::lock_guard guard(lock_);
    return *examSettingsLocked();
}

Value::Dictionary QVTSettings::defaultSettings(QVTSettingsMode mode)
{
    return *snapshot(mode);
}

Value::Dictionary QVTSettings::extendDefaultSettings(
    const Value::Dictionary& defaults, std::string_view settingsIdentifier) const
{
    Value::Dictionary result = defaults;
    for (const auto& extension : extensions_) {
        const QVTExtension::Operation* operation = extension.operationNamed(settingsIdentifier);
        if (!operation)
            continue;
        Value::Dictionary contributions = (*operation)();
        completeListEntries(contributions, result);
        for (auto& [topLevelName, contribution] : contributions) {
            Value* existing = entryNamed(result, topLevelName);
            // An empty contribution to an existing entry changes nothing; it
            // never replaces the entry.
            if (existing && existing->isDictionary()) {
                for (auto& [key, value] : contribution.asDictionary())
                    existing->asDictionary().insert_or_assign(key, std::move(value));
            } else {
                result.insert_or_assign(topLevelName, std::move(contribution));
            }
        }
    }
    return result;
}

void QVTSettings::setDefaultSettings(Value::Dictionary settings)
{
    std::lock_guard guard(lock_);
    defaultSettings_ = std::make_shared<const Value::Dictionary>(std::move(settings));
}

void QVTSettings::setDefaultExamSettings(Value::Dictionary settings)
{
    std::lock_guard guard(lock_);
    defaultExamSettings_ = std::make_shared<const Value::Dictionary>(std::move(settings));
}

std::optional<Value::Dictionary> QVTSettings::getDefaultDictionaryForKey(std::string_view name, QVTSettingsMode mode)
{
    if (name.empty())
        return std::nullopt;
    const Snapshot defaults = snapshot(mode);
    const Value* entry = entryNamed(*defaults, name);
    Value::Dictionary result;
    if (!entry || !entry->isDictionary())
        return result;
    for (const auto& [key, value] : entry->asDictionary()) {
        if (value.isDictionary())
            result.emplace(key, Value(getDefaultDictionaryForKey(key, mode).value_or(Value::Dictionary {})));
        else
            result.emplace(key, value);
    }
    return result;
}

Value::Dictionary QVTSettings::qvtDefaultSettings(QVTSettingsMode mode)
{
    Value::Dictionary result;
    for (const auto& entry : kClientOnlyDefaults)
        result.emplace(std::string(kClientKeyPrefix) + std::string(entry.name), valueOf(entry));
    Value::Dictionary root = getDefaultDictionaryForKey(kRootSettings, mode).value_or(Value::Dictionary {});
    for (auto& [name, value] : root)
        result.insert_or_assign(prefixKey(name), std::move(value));
    return result;
}

QVTSettings::Snapshot QVTSettings::clientSettingsLocked()
{
    if (!defaultSettings_)
        defaultSettings_ = std::make_shared<const Value::Dictionary>(
            extendDefaultSettings(defaultQVTSettings(), QVTExtension::kDefaultSettings));
    return defaultSettings_;
}

QVTSettings::Snapshot QVTSettings::examSettingsLocked()
{
    if (!defaultExamSettings_)
        defaultExamSettings_ = std::make_shared<const Value::Dictionary>(
            extendDefaultSettings(*clientSettingsLocked(), QVTExtension::kDefaultExamSettings));
    return defaultExamSettings_;
}

QVTSettings::Snapshot QVTSettings::snapshot(QVTSettingsMode mode)
{
    std::lock_guard guard(lock_);
    return mode == QVTSettingsMode::Private ? examSettingsLocked() : clientSettingsLocked();
}

}
