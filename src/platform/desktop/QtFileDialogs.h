#pragma once

#include "platform/ui/FileDialogs.h"

namespace lorvane {

class Runtime;

// The file panels on the desktop: Qt's own file dialog (the same on every
// desktop, so that tests can drive it), run modally on the Runtime's main
// loop in its modal mode. The save panel asks before it replaces a file.
// The dialogs' object name is "LorvaneFileDialog".
//
// Threads: main thread only. Lifetime: borrows the runtime.
class QtFileDialogs final : public FileDialogs {
public:
    explicit QtFileDialogs(Runtime& runtime);

    std::optional<std::string> runOpenPanel(const OpenPanelRequest& request) override;
    std::optional<std::string> runSavePanel(const SavePanelRequest& request) override;

private:
    Runtime& runtime_;
};

}
