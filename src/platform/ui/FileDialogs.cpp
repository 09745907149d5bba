#include "platform/ui/FileDialogs.h"

#include <cstdlib>

namespace lorvane {

std::string FileDialogs::documentsFolder()
{
    if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"); documents && documents[0] == '/')
        return documents;
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/") + "/Documents";
}

}
