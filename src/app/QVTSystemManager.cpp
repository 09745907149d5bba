#include "app/QVTSystemManager.h"

#include "app/QVTEnvironmentChecks.h"
#include "logging/core/Log.h"
#include "platform/core/Files.h"
#include "platform/core/Paths.h"
#include "platform/crypto/Random.h"
#include "platform/system/SystemSettings.h"
#include "platform/ui/Workspace.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <filesystem>
#include <system_error>

namespace lorvane {
namespace {

QVTEncryptedUserDefaults& store() { return QVTEncryptedUserDefaults::standardUserDefaults(); }

// "~/Desktop" with the home folder written out: where screenshots go by default.
std::string defaultScreenCaptureLocation()
{
    return files::folderOf(Paths::downloadsFolder()) + "/Desktop";
}

}

QVTSystemManager::QVTSystemManager(SystemSettings& settings, Workspace& workspace)
    : settings_(settings)
    , workspace_(workspace)
{
}

std::optional<Value> QVTSystemManager::read(std::string_view domain, std::string_view key, bool* supported)
{
    Error error;
    error.code = 0;
    std::optional<Value> value = settings_.value(domain, key, &error);
    bool isSupported = value || error.code != SystemSettings::kUnsupported;
    if (!isSupported && !loggedUnsupported_) {
        loggedUnsupported_ = true;
        DDLogWarn("System settings of other programs are unsupported on this system (%s): the exam changes none of them",
            error.summary().c_str());
    }
    if (supported)
        *supported = isSupported;
    return value;
}

bool QVTSystemManager::write(const std::optional<Value>& value, std::string_view domain, std::string_view key)
{
    Error error;
    if (settings_.setValue(value, domain, key, &error))
        return true;
    if (error.code != SystemSettings::kUnsupported || !loggedUnsupported_)
        DDLogError("Could not write the system setting %s of %s: %s", std::string(key).c_str(),
            std::string(domain).c_str(), error.summary().c_str());
    loggedUnsupported_ = loggedUnsupported_ || error.code == SystemSettings::kUnsupported;
    return false;
}

bool QVTSystemManager::readBool(std::string_view domain, std::string_view key)
{
    std::optional<Value> value = read(domain, key);
    return value && value->boolValue();
}

void QVTSystemManager::markRestorePending()
{
    if (!store().persistedSecureBoolForKey(kRestorePendingKey))
        store().setPersistedSecureBool(true, kRestorePendingKey);
}

bool QVTSystemManager::restorePending() const
{
    return store().persistedSecureBoolForKey(kRestorePendingKey);
}

// Caching and restoring --------------------------------------------------------------------------

void QVTSystemManager::cacheCurrentSystemSettings()
{
    if (restorePending()) {
        // The last run changed these settings and did not put them back: the
        // values found now are the exam's, the cached ones the user's.
        DDLogWarn("The system settings of the last run were not restored (it did not end properly): restoring them now");
        (void)restoreSystemSettings();
    }
    bool supported = false;
    std::optional<Value> siri = read(kAssistantDomain, kAssistantEnabledKey, &supported);
    if (!supported)
        return;
    store().setPersistedSecureBool(siri && siri->boolValue(), kCachedSiriKey);
    store().setPersistedSecureBool(readBool(kDictationDomain, kDictationEnabledKey), kCachedDictationKey);
    store().setPersistedSecureBool(readBool(kAssistantDomain, kRemoteDictationEnabledKey), kCachedRemoteDictationKey);
    store().setPersistedSecureObject(read(kTouchBarDomain, kTouchBarGlobalKey), kCachedTouchBarGlobalKey);
    store().setPersistedSecureObject(read(kTouchBarDomain, kTouchBarFnModesKey), kCachedTouchBarFnKey);
}

bool QVTSystemManager::restoreSystemSettings()
{
    (void)write(Value(store().persistedSecureBoolForKey(kCachedSiriKey)), kAssistantDomain, kAssistantEnabledKey);
    (void)write(Value(store().persistedSecureBoolForKey(kCachedDictationKey)), kDictationDomain, kDictationEnabledKey);
    (void)write(
        Value(store().persistedSecureBoolForKey(kCachedRemoteDictationKey)), kAssistantDomain, kRemoteDictationEnabledKey);
    std::optional<Value> global = store().persistedSecureObjectForKey(kCachedTouchBarGlobalKey);
    (void)write(global, kTouchBarDomain, kTouchBarGlobalKey);
    (void)write(store().persistedSecureObjectForKey(kCachedTouchBarFnKey), kTouchBarDomain, kTouchBarFnModesKey);
    store().setPersistedSecureBool(false, kRestorePendingKey);
    return global.has_value();
}

// Lockdown changes --------------------------------------------------------------------------------

void QVTSystemManager::conditionallyDisableSpeechInput()
{
    bool supported = false;
    std::optional<Value> assistant = read(kAssistantDomain, kAssistantEnabledKey, &supported);
    if (!supported)
        return;
    const bool allowSiri = store().secureBoolForKey(prefixKey("allowSiri"));
    const bool allowDictation = store().secureBoolForKey(prefixKey("allowDictation"));
    const bool dictation
        = readBool(kDictationDomain, kDictationEnabledKey) || readBool(kAssistantDomain, kRemoteDictationEnabledKey);
    if (allowDictation != dictation) {
        markRestorePending();
        (void)write(Value(allowDictation), kDictationDomain, kDictationEnabledKey);
        if (!allowDictation)
            (void)write(Value(false), kAssistantDomain, kRemoteDictationEnabledKey);
    }
    if (allowSiri != (assistant && assistant->boolValue())) {
        markRestorePending();
        (void)write(Value(allowSiri), kAssistantDomain, kAssistantEnabledKey);
    }
}

bool QVTSystemManager::disableTouchBarFeatures()
{
    bool supported = false;
    (void)read(kTouchBarDomain, kTouchBarGlobalKey, &supported);
    if (!supported)
        return false;
    markRestorePending();
    (void)write(Value(std::string("fullControlStrip")), kTouchBarDomain, kTouchBarGlobalKey);
    Value::Dictionary fnModes;
    fnModes.emplace("fullControlStrip", Value(std::string("functionKeys")));
    (void)write(Value(std::move(fnModes)), kTouchBarDomain, kTouchBarFnModesKey);
    return killTouchBarAgent();
}

bool QVTSystemManager::killTouchBarAgent()
{
    // Without a touch strip there is no agent of it: a program of that name
    // is someone else's (read() says "unsupported" once).
    bool supported = false;
    (void)read(kTouchBarDomain, kTouchBarGlobalKey, &supported);
    if (!supported || !environment::systemHasAgent(SystemAgent::TouchStrip))
        return false;
    bool found = false;
    for (const RunningApplication& application : workspace_.runningApplications()) {
        if (application.bundleIdentifier != kTouchBarAgentIdentifier)
            continue;
        found = true;
        DDLogInfo("Terminating TouchBarAgent %s", application.localizedName.c_str());
        bool ended = workspace_.forceTerminate(application.processIdentifier);
        DDLogInfo("Success of terminating TouchBarAgent: %ld", static_cast<long>(ended ? 1 : 0));
    }
    return found;
}

void QVTSystemManager::killApplications(std::string_view bundleIdentifier, const char* what)
{
    for (const RunningApplication& application : workspace_.runningApplications()) {
        if (application.bundleIdentifier != bundleIdentifier)
            continue;
        DDLogWarn("Terminating %s %s", what, application.localizedName.c_str());
        (void)workspace_.forceTerminate(application.processIdentifier);
    }
}

// Screenshot redirection ----------------------------------------------------------------------------

bool QVTSystemManager::isRedirectionFolderName(std::string_view name)
{
    if (name.size() != 65 || name[0] != '.')
        return false;
    for (char c : name.substr(1)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::string QVTSystemManager::getStoredNewScreenCaptureLocation()
{
    std::optional<Value> stored = store().persistedSecureObjectForKey(kNewDestinationKey);
    if (!stored || !stored->isString() || stored->asString().empty())
        return {};
    // Only the one form this program writes names a folder it may remove:
    // anything else (a path, "..", another name) was not written here.
    if (!isRedirectionFolderName(stored->asString())) {
        DDLogError("Ignoring a stored screenshot folder that this program did not write: %s", stored->asString().c_str());
        store().setPersistedSecureObject(Value(std::string()), kNewDestinationKey);
        return {};
    }
    return stored->asString();
}

void QVTSystemManager::preventScreenCapture()
{
    const bool blocking = store().secureBoolForKey(prefixKey("blockScreenShotsLegacy"));
    scTempPath_ = getStoredNewScreenCaptureLocation();
    if (!scTempPath_.empty()) {
        DDLogWarn("There was a persistantly saved redirected screencapture location (%s). Looks like QVT didn't quit "
                  "properly when running last time.",
            scTempPath_.c_str());
        if (removeTempDirectory(scTempPath_))
            DDLogInfo("Removing persitantly saved redirected screencapture directory %s worked.", scTempPath_.c_str());
        store().setPersistedSecureObject(Value(std::string()), kNewDestinationKey);
        std::optional<Value> current = store().persistedSecureObjectForKey(kCurrentDestinationKey);
        scLocation_ = current && current->isString() ? current->asString() : std::string();
        if (scLocation_.empty()) {
            scLocation_ = defaultScreenCaptureLocation();
            DDLogWarn("The persistantly saved original screencapture location wasn't found, it has been reset to the "
                      "macOS default location %s",
                scLocation_.c_str());
        }
        if (!blocking) {
            scTempPath_.clear();
            (void)changeAndVerifyScreenCaptureLocation(scLocation_);
            scLocation_.clear();
            return;
        }
    } else {
        bool supported = false;
        std::optional<Value> location = read(kScreenCaptureDomain, kScreenCaptureLocationKey, &supported);
        if (!supported) {
            scLocation_.clear();
            return;
        }
        scLocation_ = location && location->isString() ? location->asString() : std::string();
        DDLogInfo("Current screencapture location: %s", scLocation_.c_str());
        if (!blocking) {
            scLocation_.clear();
            return;
        }
    }
    store().setPersistedSecureObject(Value(scLocation_), kCurrentDestinationKey);
    scTempPath_ = "." + hexString(randomData(32));
    std::string folder = Paths::temporaryFolder();
    std::string path = folder + "/" + scTempPath_;
    Error error;
    if (!files::createDirectories(path, 0700, &error)) {
        DDLogError("Error: Creating folder failed %s", error.summary().c_str());
        // Screenshots then go to the temporary folder itself, which is never
        // removed: no folder name is kept.
        scTempPath_.clear();
        path = folder;
    }
    (void)changeAndVerifyScreenCaptureLocation(path);
}

bool QVTSystemManager::changeScreenCaptureLocation(const std::string& path)
{
    if (!write(Value(path), kScreenCaptureDomain, kScreenCaptureLocationKey))
        return false;
    killApplications(kSystemUIServerIdentifier, "SystemUIServer");
    DDLogDebug("sc redirect script didn't report an error");
    return true;
}

bool QVTSystemManager::changeAndVerifyScreenCaptureLocation(const std::string& path)
{
    (void)changeScreenCaptureLocation(path);
    std::optional<Value> location = read(kScreenCaptureDomain, kScreenCaptureLocationKey);
    std::string now = location && location->isString() ? location->asString() : std::string();
    bool changed = now == path;
    if (!changed) {
        DDLogError("Failed changing sc location, location is: %s", now.c_str());
        scTempPath_.clear();
    } else {
        DDLogInfo("Changed sc location successfully to: %s", now.c_str());
    }
    store().setPersistedSecureObject(Value(scTempPath_), kNewDestinationKey);
    return changed;
}

bool QVTSystemManager::removeTempDirectory(const std::string& name)
{
    if (!isRedirectionFolderName(name))
        return false;
    std::string path = Paths::temporaryFolder() + "/" + name;
    std::error_code listError;
    std::string contents;
    for (auto entry = std::filesystem::directory_iterator(path, listError);
         !listError && entry != std::filesystem::directory_iterator(); entry.increment(listError))
        contents += (contents.empty() ? "" : ", ") + entry->path().filename().string();
    DDLogDebug("Contents of the redirected sc directory: %s or error when reading: %s", contents.c_str(),
        listError ? listError.message().c_str() : "");
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error && !std::filesystem::exists(path, error);
}

bool QVTSystemManager::restoreScreenCapture()
{
    if (scLocation_.empty())
        return true;
    std::error_code error;
    if (!std::filesystem::exists(scLocation_, error))
        scLocation_ = defaultScreenCaptureLocation();
    const std::string folderName = scTempPath_;
    (void)changeAndVerifyScreenCaptureLocation(scLocation_);
    if (!removeTempDirectory(folderName)) {
        DDLogError("Failed removing redirected temp sc location %s", folderName.c_str());
        return false;
    }
    store().setPersistedSecureObject(Value(std::string()), kNewDestinationKey);
    DDLogInfo("Removed redirected temp sc location %s successfully.", folderName.c_str());
    scLocation_.clear();
    scTempPath_.clear();
    return true;
}

void QVTSystemManager::adjustScreenCapture()
{
    const bool block = store().secureBoolForKey(prefixKey("blockScreenShots"));
    if (!scLocation_.empty()) {
        if (block)
            return;
        (void)restoreScreenCapture();
        preventScreenCapture();
    } else if (block) {
        preventScreenCapture();
    }
}

bool QVTSystemManager::hasBuiltinDisplay(std::string_view modelIdentifier)
{
    return modelIdentifier.find("Book") != std::string_view::npos || modelIdentifier.find("iMac") != std::string_view::npos;
}

}
