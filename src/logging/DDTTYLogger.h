#pragma once

#include "logging/CLIColor.h"
#include "logging/DDTTYLoggerColorProfile.h"
#include "logging/core/DDAbstractLogger.h"
#include "platform/core/Value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane {

// A logger that writes each message as one line to standard error, coloured
// by flag, context or tag where the terminal shows colours.
//
// Without a formatter the line is "2025-01-02 03:04:05:678 lorvane[4711:1a03] text"
// (local time, process name, process id, thread id in hexadecimal). A line
// feed ends every line (text from a formatter keeps its own end when
// automaticallyAppendNewlineForCustomFormatters() is off). The colour
// sequences, the text, the reset sequence and the line feed go out in one
// write.
//
// Colours: what the terminal can show is decided once, when the logger is
// made (colorSupportForEnvironment); colorsEnabled() is off at first.
// Profiles for a tag come first; then the first profile whose mask shares a
// bit with the message's flag and whose context is the message's, else the
// last matching profile for any context. A profile set again for the same
// mask and context (or tag) replaces the earlier one in place.
//
// Threads: messages and the colour state live on the logger queue. The colour
// setters return at once and take effect there after the messages logged
// before them (at once when called on the logger queue); colorsEnabled()
// waits for them (on a logging thread it answers at once).
class DDTTYLogger : public DDAbstractLogger {
public:
    static constexpr const char* kLoggerName = "org.tarnwick.ttyLogger";

    // The process's terminal logger, made on first use.
    static std::shared_ptr<DDTTYLogger> sharedInstance();

    // What a terminal with these environment values shows: "XcodeColors"
    // equal to "YES" => Rgb; else a TERM containing "color" (any case) =>
    // Table256 when it also contains "256", else Table16; else None.
    // e.g. (nullopt, "xterm-256color") => Table256, (nullopt, "xterm") => None
    static DDTTYColorSupport colorSupportForEnvironment(std::optional<std::string_view> xcodeColors,
        std::optional<std::string_view> term);

    // A logger of its own that shows `support` and hands each line to
    // `output` instead of standard error.
    static std::shared_ptr<DDTTYLogger> createForTesting(DDTTYColorSupport support,
        std::function<void(std::string_view line)> output);

    bool colorsEnabled();
    // Enabling with no profile loads the default profiles.
    void setColorsEnabled(bool enabled);

    // For a flag mask, in any context.
    void setForegroundColor(std::optional<CLIColor> foreground, std::optional<CLIColor> background, uint64_t mask);
    void setForegroundColor(std::optional<CLIColor> foreground, std::optional<CLIColor> background, uint64_t mask,
        int32_t context);
    void setForegroundColorForTag(std::optional<CLIColor> foreground, std::optional<CLIColor> background,
        const Value& tag);
    // The profile for the mask in any context.
    void clearColorsForFlag(uint64_t mask);
    void clearColorsForFlag(uint64_t mask, int32_t context);
    void clearColorsForTag(const Value& tag);
    void clearColorsForAllFlags();
    void clearColorsForAllTags();
    void clearAllColors();
    // Error in red (214, 57, 30), warning in orange (204, 121, 32), as foreground.
    void loadDefaultColorProfiles();

    bool automaticallyAppendNewlineForCustomFormatters() const { return appendNewline_.load(); }
    void setAutomaticallyAppendNewlineForCustomFormatters(bool value) { appendNewline_.store(value); }

    void logMessage(const DDLogMessage& message) override;

private:
    DDTTYLogger(DDTTYColorSupport support, std::function<void(std::string_view)> output);

    // Runs `change` on the logger queue in logging order (see above).
    void changeColors(std::function<void(DDTTYLogger&)> change);
    // Logger queue only.
    void addProfile(DDTTYLoggerColorProfile profile);
    const DDTTYLoggerColorProfile* profileForMessage(const DDLogMessage& message) const;

    const DDTTYColorSupport support_;
    const std::function<void(std::string_view)> output_;
    const std::string applicationName_;
    const std::string processID_;
    std::atomic<bool> appendNewline_ { true };
    // Written on the logger queue only.
    std::atomic<bool> colorsEnabled_ { false };
    // Logger queue only.
    std::vector<DDTTYLoggerColorProfile> profiles_;
    std::vector<std::pair<Value, DDTTYLoggerColorProfile>> tagProfiles_;
};

}
