#include "settings/QVTSettingsKeys.h"

namespace lorvane {

std::string prefixKey(std::string_view name)
{
    const bool clientOnly = name == "originatorVersion" || name == "copyBrowserExamKeyToClipboardWhenQuitting";
    std::string key(clientOnly ? kClientKeyPrefix : kExportedKeyPrefix);
    key += name;
    return key;
}

}
