#pragma once

#include "platform/ui/Pasteboard.h"

#include <vector>

namespace lorvane {

// Saving and restoring the whole pasteboard: every item with every type it
// holds (the browser's private clipboard).
//
// Threads: main thread only.
namespace SaveRestore {

// Copies of all items of the pasteboard, in order, each with all its types.
std::vector<PasteboardItem> archiveObjects(const Pasteboard& pasteboard);
// Clears the pasteboard and writes copies of the archived items; the archive
// stays usable (restoring twice gives the same contents). False when the
// pasteboard refused them.
[[nodiscard]] bool restoreArchive(Pasteboard& pasteboard, const std::vector<PasteboardItem>& archive);

}

}
