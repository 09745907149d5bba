#include "logging/DDTTYLogger.h"

#include "global/MyGlobals.h"
#include "logging/core/DDLogFormatter.h"
#include "logging/core/DDLogMessage.h"
#include "platform/core/DateFormat.h"
#include "platform/runtime/ProcessInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace lorvane {

namespace {

constexpr size_t kMaximumThreadIDLength = 8;

bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    auto found = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return found != text.end();
}

std::optional<std::string_view> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

// Standard error takes the line in one write (it is unbuffered).
void writeToStandardError(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

CLIColor rgb(int red, int green, int blue)
{
    return CLIColor::colorWithCalibratedRed(red / 255.0, green / 255.0, blue / 255.0, 1.0);
}

// e.g. "2025-01-02 03:04:05:678 lorvane[4711:1a03] text"
std::string defaultLine(const DDLogMessage& message, const std::string& application, const std::string& processID)
{
    auto parts = dateformat::components(message.timestamp(), dateformat::TimeZone::Local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d:%03d", parts.year, parts.month, parts.day,
        parts.hour, parts.minute, parts.second, dateformat::millisecondsOf(message.timestamp()));
    std::string threadID = message.threadID().substr(0, kMaximumThreadIDLength);
    return std::string(stamp) + " " + application + "[" + processID + ":" + threadID + "] " + message.logMsg();
}

}

std::shared_ptr<DDTTYLogger> DDTTYLogger::sharedInstance()
{
    static const std::shared_ptr<DDTTYLogger> instance(new DDTTYLogger(
        colorSupportForEnvironment(environmentValue("XcodeColors"), environmentValue("TERM")), writeToStandardError));
    return instance;
}

DDTTYColorSupport DDTTYLogger::colorSupportForEnvironment(std::optional<std::string_view> xcodeColors,
    std::optional<std::string_view> term)
{
    if (xcodeColors == "YES")
        return DDTTYColorSupport::Rgb;
    if (term && containsIgnoringCase(*term, "color"))
        return term->find("256") != std::string_view::npos ? DDTTYColorSupport::Table256 : DDTTYColorSupport::Table16;
    return DDTTYColorSupport::None;
}

std::shared_ptr<DDTTYLogger> DDTTYLogger::createForTesting(DDTTYColorSupport support,
    std::function<void(std::string_view line)> output)
{
    return std::shared_ptr<DDTTYLogger>(new DDTTYLogger(support, std::move(output)));
}

DDTTYLogger::DDTTYLogger(DDTTYColorSupport support, std::function<void(std::string_view)> output)
    : DDAbstractLogger(kLoggerName)
    , support_(support)
    , output_(std::move(output))
    , applicationName_([] {
        std::string name = processinfo::processName();
        return name.empty() ? std::string("<UnnamedApp>") : name;
    }())
    , processID_(std::to_string(processinfo::processID()))
{
}

bool DDTTYLogger::colorsEnabled()
{
    return readInLoggingOrder(colorsEnabled_);
}

void DDTTYLogger::setColorsEnabled(bool enabled)
{
    changeColors([enabled](DDTTYLogger& logger) {
        logger.colorsEnabled_.store(enabled);
        if (enabled && logger.profiles_.empty())
            logger.loadDefaultColorProfiles();
    });
}

void DDTTYLogger::setForegroundColor(std::optional<CLIColor> foreground, std::optional<CLIColor> background,
    uint64_t mask)
{
    setForegroundColor(foreground, background, mask, DDTTYLoggerColorProfile::kAnyContext);
}

void DDTTYLogger::setForegroundColor(std::optional<CLIColor> foreground, std::optional<CLIColor> background,
    uint64_t mask, int32_t context)
{
    changeColors([=](DDTTYLogger& logger) {
        logger.addProfile(DDTTYLoggerColorProfile(foreground, background, mask, context, logger.support_));
    });
}

void DDTTYLogger::setForegroundColorForTag(std::optional<CLIColor> foreground, std::optional<CLIColor> background,
    const Value& tag)
{
    changeColors([=](DDTTYLogger& logger) {
        DDTTYLoggerColorProfile profile(foreground, background, 0, 0, logger.support_);
        for (auto& [existing, existingProfile] : logger.tagProfiles_) {
            if (existing == tag) {
                existingProfile = std::move(profile);
                return;
            }
        }
        logger.tagProfiles_.emplace_back(tag, std::move(profile));
    });
}

void DDTTYLogger::clearColorsForFlag(uint64_t mask)
{
    clearColorsForFlag(mask, DDTTYLoggerColorProfile::kAnyContext);
}

void DDTTYLogger::clearColorsForFlag(uint64_t mask, int32_t context)
{
    changeColors([=](DDTTYLogger& logger) {
        std::erase_if(logger.profiles_,
            [&](const DDTTYLoggerColorProfile& p) { return p.mask() == mask && p.context() == context; });
    });
}

void DDTTYLogger::clearColorsForTag(const Value& tag)
{
    changeColors([=](DDTTYLogger& logger) {
        std::erase_if(logger.tagProfiles_, [&](const auto& entry) { return entry.first == tag; });
    });
}

void DDTTYLogger::clearColorsForAllFlags()
{
    changeColors([](DDTTYLogger& logger) { logger.profiles_.clear(); });
}

void DDTTYLogger::clearColorsForAllTags()
{
    changeColors([](DDTTYLogger& logger) { logger.tagProfiles_.clear(); });
}

void DDTTYLogger::clearAllColors()
{
    changeColors([](DDTTYLogger& logger) {
        logger.profiles_.clear();
        logger.tagProfiles_.clear();
    });
}

void DDTTYLogger::loadDefaultColorProfiles()
{
    setForegroundColor(rgb(214, 57, 30), std::nullopt, MyGlobals::kLogFlagError);
    setForegroundColor(rgb(204, 121, 32), std::nullopt, MyGlobals::kLogFlagWarning);
}

void DDTTYLogger::changeColors(std::function<void(DDTTYLogger&)> change)
{
    changeInLoggingOrder([this, change = std::move(change)] { change(*this); });
}

void DDTTYLogger::addProfile(DDTTYLoggerColorProfile profile)
{
    for (auto& existing : profiles_) {
        if (existing.mask() == profile.mask() && existing.context() == profile.context()) {
            existing = std::move(profile);
            return;
        }
    }
    profiles_.push_back(std::move(profile));
}

const DDTTYLoggerColorProfile* DDTTYLogger::profileForMessage(const DDLogMessage& message) const
{
    if (!message.tag().isNull()) {
        for (const auto& [tag, profile] : tagProfiles_) {
            if (tag == message.tag())
                return &profile;
        }
    }
    const DDTTYLoggerColorProfile* anyContext = nullptr;
    for (const auto& profile : profiles_) {
        if (!(profile.mask() & message.logFlag()))
            continue;
        if (profile.context() == message.logContext())
            return &profile;
        if (profile.context() == DDTTYLoggerColorProfile::kAnyContext)
            anyContext = &profile;
    }
    return anyContext;
}

void DDTTYLogger::logMessage(const DDLogMessage& message)
{
    std::string text;
    bool customFormatted = false;
    if (formatter()) {
        auto formatted = formatter()->formatLogMessage(message);
        if (!formatted)
            return;
        text = std::move(*formatted);
        customFormatted = true;
    } else {
        text = defaultLine(message, applicationName_, processID_);
    }
    const DDTTYLoggerColorProfile* profile = colorsEnabled_.load() ? profileForMessage(message) : nullptr;
    bool newline = (text.empty() || text.back() != '\n') && (!customFormatted || appendNewline_.load());

    std::string line;
    if (profile)
        line += profile->foregroundSequence() + profile->backgroundSequence();
    line += text;
    if (profile)
        line += profile->resetSequence();
    if (newline)
        line += '\n';
    output_(line);
}

}
