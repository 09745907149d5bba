#pragma once

#include "logging/CLIColor.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace lorvane {

// How the terminal can show colours: not at all, through the 16 or 256
// colours of its table (the nearest table colour is used), or as exact RGB
// values in the "XcodeColors" escape form.
enum class DDTTYColorSupport { None, Table16, Table256, Rgb };

// One colour rule of the terminal logger: the messages it applies to (a flag
// mask and a context, or any context) and the escape sequences that colour
// them. A value; any thread.
class DDTTYLoggerColorProfile {
public:
    // The context that matches every context.
    static constexpr int32_t kAnyContext = std::numeric_limits<int32_t>::max();

    // Absent colours leave the terminal's own. The sequences are made for
    // `support` (none: empty sequences).
    DDTTYLoggerColorProfile(std::optional<CLIColor> foregroundColor, std::optional<CLIColor> backgroundColor,
        uint64_t mask, int32_t context, DDTTYColorSupport support);

    uint64_t mask() const { return mask_; }
    int32_t context() const { return context_; }
    const std::string& foregroundSequence() const { return foregroundSequence_; }
    const std::string& backgroundSequence() const { return backgroundSequence_; }
    // Empty when the profile has no sequence.
    const std::string& resetSequence() const { return resetSequence_; }
    // The table code of the colours (e.g. "31m"); empty where there is none.
    const std::string& foregroundCode() const { return foregroundCode_; }
    const std::string& backgroundCode() const { return backgroundCode_; }

    // e.g. "<DDTTYLoggerColorProfile: 0x6020 mask:1 ctxt:2147483647 fg:214,57,30 bg:0,0,0 fgCode:31m bgCode:(null)>"
    std::string description() const;

private:
    uint64_t mask_;
    int32_t context_;
    uint8_t foreground_[3] = { 0, 0, 0 };
    uint8_t background_[3] = { 0, 0, 0 };
    std::string foregroundCode_;
    std::string backgroundCode_;
    std::string foregroundSequence_;
    std::string backgroundSequence_;
    std::string resetSequence_;
};

}
