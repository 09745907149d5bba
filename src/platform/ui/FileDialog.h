#pragma once

#include "platform/ui/WindowHandle.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// What a file dialog chooses: an existing file to open, a folder, or a path
// to save under (the file need not exist; the dialog asks before it names
// an existing one).
enum class FileDialogKind { Open, ChooseFolder, Save };

// A file dialog. With a parent it is a sheet on the parent window, else a
// window of its own.
struct FileDialog {
    FileDialogKind kind = FileDialogKind::Open;
    std::string title;
    // The folder it shows first; empty: the user's home folder.
    std::string startFolder;
    // Save: the name proposed in the name field.
    std::string name;
    // The file-name suffixes allowed, without their dot ("qvt"); empty: any.
    // Open shows only such files; Save gives a name without one of them the
    // first (see withAllowedSuffix). Folders ignore them.
    std::vector<std::string> allowedSuffixes;
    // Open through WindowSystem::beginOpenFilesDialog: the user may choose
    // several files at once.
    bool allowsMultipleSelection = false;
    WindowHandle parent;

    // `path` as this dialog answers it: for Save, with the first allowed
    // suffix appended when its file name ends in none of them (compared
    // without regard to ASCII case); otherwise unchanged.
    std::string withAllowedSuffix(std::string_view path) const;
    // Whether the dialog may answer `path`: Open needs a name with an
    // allowed suffix when there are any; folders and Save take any path.
    bool allows(std::string_view path) const;

    // The folder a save dialog shows when its caller has none to propose:
    // $XDG_DOCUMENTS_DIR, else "Documents" in the home folder.
    static std::string documentsFolder();
};

// The absolute path chosen, or nullopt when the user cancelled.
using FileDialogResult = std::optional<std::string>;
using FileDialogCompletion = std::function<void(FileDialogResult)>;
// The absolute paths of the files chosen, empty when the user cancelled.
using FileDialogSelection = std::vector<std::string>;
using FileDialogSelectionCompletion = std::function<void(FileDialogSelection)>;

}
