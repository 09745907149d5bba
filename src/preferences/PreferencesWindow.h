#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lorvane {

// The preferences window's drop rule: a drop is taken only when it holds
// exactly one file and that file's extension is "qvt"; the window never
// opens it itself but hands it to the application's open-file handling
// (which runs the preferences window's password gate and save-first
// question before it opens the file).
//
// Threads: main thread only.
class PreferencesWindow {
public:
    using OpenFile = std::function<bool(const std::string& path)>;

    static bool acceptsDrop(const std::vector<std::string>& paths);
    // False when the drop is refused or the handler refuses the file.
    static bool performDragOperation(const std::vector<std::string>& paths, const OpenFile& openFile);
};

}
