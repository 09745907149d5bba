#pragma once

#include "platform/core/Value.h"

namespace lorvane {

// The extension that presets the defaults: the programs that must not run
// during an exam (screen sharing, remote control, conferencing, recording and
// the like) and, for exams, no preferences window. Its entries are partial:
// the defaults provider completes them with the "prohibitedProcesses" item
// template. Pure functions; any thread.
class QVTPresetSettings {
public:
    // The extension's name in MyGlobals::QVTExtensions().
    static constexpr const char* kName = "QVTPresetSettings";

    // {"rootSettings": {"prohibitedProcesses": [the preset processes, in order]}}
    static Value::Dictionary defaultSettings();
    // {"rootSettings": {"allowPreferencesWindow": NO}}
    static Value::Dictionary defaultExamSettings();
};

}
