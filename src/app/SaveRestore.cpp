#include "app/SaveRestore.h"

namespace lorvane::SaveRestore {

std::vector<PasteboardItem> archiveObjects(const Pasteboard& pasteboard)
{
    return pasteboard.items();
}

bool restoreArchive(Pasteboard& pasteboard, const std::vector<PasteboardItem>& archive)
{
    pasteboard.clearContents();
    return pasteboard.writeItems(archive);
}

}
