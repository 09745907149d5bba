#include "preferences/PrefsDownUploadsViewController.h"

#include "preferences/PreferencesController.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

namespace lorvane {

namespace {

constexpr std::string_view kDownloadDirectoryKey = "downloadDirectoryOSX";

}

PrefsDownUploadsViewController::PrefsDownUploadsViewController(PreferencesController& preferencesController)
    : preferencesController_(preferencesController)
{
    addControl("allowDownUploadsButton", ControlKind::CheckBox, "Allow downloading and uploading files");
    addBinding({ "allowDownUploadsButton", "allowDownUploads", ControlKind::CheckBox, "", "" });
    setAction("allowDownUploadsButton", [this] { allowDownUploadsButton(); });
    addControl("chooseDownloadDirectory", ControlKind::PopUpButton, "Download folder");
    addBinding({ "chooseDownloadDirectory", std::string(kDownloadDirectoryKey), ControlKind::PopUpButton, "", "", true });
    setAction("chooseDownloadDirectory", [this] {
        if (control("chooseDownloadDirectory")->selectedIndex == 1)
            chooseDirectory();
    });
    addControl("downloadDirectory", ControlKind::Label, "Folder");
    addControl("openDownloadsButton", ControlKind::CheckBox, "Open files after downloading");
    addBinding({ "openDownloadsButton", "openDownloads", ControlKind::CheckBox, "", "" });
    addControl("chooseFileToUploadPolicyControl", ControlKind::PopUpButton, "Choose file to upload");
    setOptionList("chooseFileToUploadPolicyControl", "org_tarnwick_QVT_chooseFileToUploadPolicies");
    addBinding({ "chooseFileToUploadPolicyControl", "chooseFileToUploadPolicy", ControlKind::PopUpButton,
        "org_tarnwick_QVT_chooseFileToUploadPolicies", "" });
    addControl("downloadPDFFilesButton", ControlKind::CheckBox, "Download and open PDF files instead of displaying them");
    addBinding({ "downloadPDFFilesButton", "downloadPDFFiles", ControlKind::CheckBox, "", "" });
    setAction("downloadPDFFilesButton", [this] { downloadPDFFiles(); });
    addControl("allowPDFPlugInButton", ControlKind::CheckBox, "Allow using the PDF plug-in");
    addBinding({ "allowPDFPlugInButton", "allowPDFPlugIn", ControlKind::CheckBox, "", "" });
    addControl("downloadAndOpenQvtConfig", ControlKind::CheckBox, "Allow downloading and opening settings files");
    addBinding({ "downloadAndOpenQvtConfig", "downloadAndOpenQvtConfig", ControlKind::CheckBox, "", "" });
}

void PrefsDownUploadsViewController::willBeDisplayed()
{
    PreferencesViewController::willBeDisplayed();
    setDownloadDirectory();
    allowDownUploadsButton();
    downloadPDFFiles();
}

void PrefsDownUploadsViewController::allowDownUploadsButton()
{
    const bool allowed = control("allowDownUploadsButton")->state;
    for (const char* outlet :
        { "chooseDownloadDirectory", "openDownloadsButton", "chooseFileToUploadPolicyControl", "downloadPDFFilesButton" })
        setEnabled(outlet, allowed);
}

void PrefsDownUploadsViewController::downloadPDFFiles()
{
    setEnabled("allowPDFPlugInButton", !control("downloadPDFFilesButton")->state);
}

void PrefsDownUploadsViewController::setDownloadDirectory()
{
    std::optional<std::string> path
        = QVTEncryptedUserDefaults::standardUserDefaults().secureStringForKey(prefixKey(kDownloadDirectoryKey));
    showFolder("chooseDownloadDirectory", "downloadDirectory", path.value_or(std::string(kDefaultDownloadDirectory)));
}

void PrefsDownUploadsViewController::chooseDirectory()
{
    // A folder whose name a settings file cannot hold is not taken.
    if (std::optional<std::string> folder = preferencesController_.chooseFolder();
        folder && acceptsText(kDownloadDirectoryKey, *folder)) {
        QVTEncryptedUserDefaults::standardUserDefaults().setSecureString(
            abbreviatingWithTildeInPath(*folder), prefixKey(kDownloadDirectoryKey));
        setDownloadDirectory();
        return;
    }
    selectIndex("chooseDownloadDirectory", 0);
}

}
