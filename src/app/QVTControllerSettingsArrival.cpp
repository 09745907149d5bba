// Settings arriving from files and launch links.

#include "app/QVTController.h"

#include "logging/core/Log.h"
#include "settings/QVTOSXConfigFileController.h"

namespace lorvane {

bool QVTController::applicationOpenFile(const std::string& fileName)
{
    DDLogWarn("Opening settings files is not built yet: %s not opened", fileName.c_str());
    return true;
}

void QVTController::applicationOpenURLs(const std::vector<std::string>& urls)
{
    DDLogWarn("Opening launch links is not built yet: %zu links not opened", urls.size());
}

void QVTController::openFile(const std::string& path)
{
    DDLogWarn("Opening settings files is not built yet: %s not opened", path.c_str());
}

void QVTController::didOpenSettings()
{
    DDLogWarn("Settings arrival is not built yet: the stored settings are not applied");
}

void QVTController::storeNewQVTSettings(const Data& settingsData, bool forEditing, bool forceConfiguringClient,
    bool showReconfiguredAlert, std::function<void(const Error*)> callback)
{
    configFileController().storeNewQVTSettings(
        settingsData, forEditing, forceConfiguringClient, showReconfiguredAlert, std::move(callback));
}

}
