#include "settings/QVTExtension.h"

namespace lorvane {

const QVTExtension::Operation* QVTExtension::operationNamed(std::string_view identifier) const
{
    const Operation* operation = nullptr;
    if (identifier == kDefaultSettings)
        operation = &defaultSettings;
    else if (identifier == kDefaultExamSettings)
        operation = &defaultExamSettings;
    return operation && *operation ? operation : nullptr;
}

}
