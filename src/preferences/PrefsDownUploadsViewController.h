#pragma once

#include "preferences/PreferencesViewController.h"

namespace lorvane {

class PreferencesController;

// The Down/Uploads pane: whether files may be downloaded and uploaded, the
// download folder ("downloadDirectoryOSX", "~" for the home folder), opening
// downloads, the upload policy, and PDF files.
//
// Allowing down/uploads enables the folder, open, upload-policy and PDF
// controls; downloading PDF files disables the PDF plug-in box. Showing the
// pane writes nothing: a folder setting that is absent shows as
// "~/Downloads" (what the browser uses then) and is stored only when the
// user chooses a folder.
//
// Threads: main thread only. Lifetime: borrows its preferences controller,
// which owns it.
class PrefsDownUploadsViewController final : public PreferencesViewController {
public:
    static constexpr std::string_view kDefaultDownloadDirectory = "~/Downloads";

    explicit PrefsDownUploadsViewController(PreferencesController& preferencesController);

    std::string title() const override { return "Down/Uploads"; }
    std::string identifier() const override { return "DownUploadsPane"; }
    std::string imageName() const override { return "DownUploadIcon"; }
    void willBeDisplayed() override;

    void allowDownUploadsButton();
    void downloadPDFFiles();
    void chooseDirectory();
    // Shows the stored download folder.
    void setDownloadDirectory();

private:
    PreferencesController& preferencesController_;
};

}
