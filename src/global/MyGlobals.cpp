#include "global/MyGlobals.h"

#include "platform/core/BuildInfo.h"

namespace lorvane {

MyGlobals& MyGlobals::sharedMyGlobals()
{
    // Function-local statics are created once, under the runtime's lock.
    static MyGlobals instance;
    return instance;
}

std::vector<std::string> MyGlobals::QVTExtensions()
{
    return { "QVTPresetSettings" };
}

std::optional<std::string> MyGlobals::infoValueForKey(const std::string& key) const
{
    if (key == "CFBundleIdentifier")
        return buildinfo::kBundleIdentifier;
    if (key == "CFBundleShortVersionString")
        return buildinfo::kShortVersion;
    if (key == "CFBundleVersion")
        return buildinfo::kBuildNumber;
    if (key == "CFBundleName" || key == "CFBundleDisplayName" || key == "CFBundleExecutable")
        return buildinfo::kBundleName;
    return std::nullopt;
}

void MyGlobals::setDDLogLevel(uint64_t level)
{
    static constexpr uint64_t kMasks[] = { 0, 3, 7, 15, 31 };
    setLogLevel(level < std::size(kMasks) ? kMasks[level] : 0);
}

std::vector<std::string> MyGlobals::downloadPath() const
{
    std::lock_guard guard(lock_);
    return downloadPath_;
}

void MyGlobals::setDownloadPath(std::vector<std::string> paths)
{
    std::lock_guard guard(lock_);
    downloadPath_ = std::move(paths);
}

std::optional<std::string> MyGlobals::currentConfigURL() const
{
    std::lock_guard guard(lock_);
    return currentConfigURL_;
}

void MyGlobals::setCurrentConfigURL(std::optional<std::string> url)
{
    std::lock_guard guard(lock_);
    currentConfigURL_ = std::move(url);
}

std::optional<std::string> MyGlobals::pasteboardString() const
{
    std::lock_guard guard(lock_);
    return pasteboardString_;
}

void MyGlobals::setPasteboardString(std::optional<std::string> text)
{
    std::lock_guard guard(lock_);
    pasteboardString_ = std::move(text);
}

std::optional<std::string> MyGlobals::defaultUserAgent() const
{
    std::lock_guard guard(lock_);
    return defaultUserAgent_;
}

void MyGlobals::setDefaultUserAgent(std::optional<std::string> agent)
{
    std::lock_guard guard(lock_);
    defaultUserAgent_ = std::move(agent);
}

namespace {
std::optional<std::string> optionalText(const Value& value)
{
    if (value.isString())
        return value.asString();
    return std::nullopt;
}

Value toValue(const std::optional<std::string>& text)
{
    return text ? Value(*text) : Value();
}
}

bool MyGlobals::setValueForKey(const std::string& key, const Value& value)
{
    if (key == "defaultUserAgent") {
        setDefaultUserAgent(optionalText(value));
        return true;
    }
    if (key == "pasteboardString") {
        setPasteboardString(optionalText(value));
        return true;
    }
    return false;
}

std::optional<Value> MyGlobals::valueForKey(const std::string& key) const
{
    if (key == "defaultUserAgent")
        return toValue(defaultUserAgent());
    if (key == "pasteboardString")
        return toValue(pasteboardString());
    return std::nullopt;
}

void MyGlobals::resetForTesting()
{
    finishedInitializing_ = false;
    startKioskChangedPresentationOptions_ = false;
    flashChangedPresentationOptions_ = false;
    preferencesReset_ = false;
    reconfiguredWhileStarting_ = false;
    lastDownloadPath_ = 0;
    presentationOptions_ = 0;
    logLevel_ = kInitialLogLevel;
    std::lock_guard guard(lock_);
    downloadPath_.clear();
    currentConfigURL_.reset();
    pasteboardString_.reset();
    defaultUserAgent_.reset();
}

}
