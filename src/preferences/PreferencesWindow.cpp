#include "preferences/PreferencesWindow.h"

#include "platform/core/Files.h"

namespace lorvane {

bool PreferencesWindow::acceptsDrop(const std::vector<std::string>& paths)
{
    if (paths.size() != 1)
        return false;
    const std::string name = files::fileNameOf(paths.front());
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && name.substr(dot + 1) == "qvt";
}

bool PreferencesWindow::performDragOperation(const std::vector<std::string>& paths, const OpenFile& openFile)
{
    return openFile && acceptsDrop(paths) && openFile(paths.front());
}

}
