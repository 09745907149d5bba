#pragma once

#include "platform/ui/WindowHandle.h"

#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// What an open panel asks: the file types it offers (extensions without the
// dot; empty: any file) and the window it is a sheet on (none: a window of
// its own).
struct OpenPanelRequest {
    WindowHandle parent;
    std::vector<std::string> allowedFileTypes;
};

// What a save panel asks: the folder it shows first (nullopt: the user's
// Documents folder), the name it proposes and the file types it allows. A
// chosen name without an allowed extension gets the first one. Choosing an
// existing file asks the user whether to replace it; only a yes answers it.
struct SavePanelRequest {
    WindowHandle parent;
    std::optional<std::string> folder;
    std::string nameFieldValue;
    std::vector<std::string> allowedFileTypes;
};

// The window system's file panels. Each runs modally and returns the chosen
// absolute path, or nullopt when the user cancelled.
//
// Threads: main thread only. The panels run a nested main loop (main-queue
// tasks keep running meanwhile).
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    [[nodiscard]] virtual std::optional<std::string> runOpenPanel(const OpenPanelRequest& request) = 0;
    [[nodiscard]] virtual std::optional<std::string> runSavePanel(const SavePanelRequest& request) = 0;

    // The folder a save panel shows when its request names none:
    // $XDG_DOCUMENTS_DIR, else "Documents" in the home folder.
    static std::string documentsFolder();
};

}
