#pragma once

// Internal to platform/desktop: the file dialogs of QtWindowSystem, as Qt's
// own widget dialogs (not a desktop portal: the same dialog on every X11
// session, reachable by synthetic input in tests).

#include "platform/ui/FileDialog.h"

#include <functional>

class QDialog;
class QWidget;

namespace lorvane {

// Shows the dialog, transient for `parent` when given (a sheet; Qt's own
// modality is not used, see QtWindowSystem), and returns it. `done` is called
// once, from Qt's event handling, when the user chose (the paths chosen: one,
// or several for an Open dialog that allows it; with the dialog's suffix
// added for Save) or cancelled (none), or when the dialog is rejected from
// outside. An Open answer with a file without an allowed suffix is not
// taken: the dialog stays. The dialog deletes itself after `done`.
QDialog* showFileDialog(const FileDialog& dialog, QWidget* parent, std::function<void(FileDialogSelection)> done);

}
