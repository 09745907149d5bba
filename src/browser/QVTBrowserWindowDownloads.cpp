// Responses a browser window's page shows, downloads or hands to the
// settings arrival; where downloads go; which files an upload control gets.

#include "browser/QVTBrowserWindow.h"

#include "app/QVTController.h"
#include "browser/DownloadFilename.h"
#include "browser/QVTOSXBrowserController.h"
#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/Files.h"
#include "platform/core/Paths.h"
#include "platform/core/URL.h"
#include "platform/ui/Application.h"
#include "platform/ui/Workspace.h"
#include "platform/ui/WindowSystem.h"
#include "platform/web/PageEngine.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTConfigFileManager.h"

#include <cctype>
#include <cerrno>
#include <sys/stat.h>

namespace lorvane {

namespace {

constexpr std::string_view kDownloadDirectoryKey = "org_tarnwick_QVT_downloadDirectoryOSX";
constexpr std::string_view kDownloadPDFFilesKey = "org_tarnwick_QVT_downloadPDFFiles";
constexpr std::string_view kDownloadAndOpenQvtConfigKey = "org_tarnwick_QVT_downloadAndOpenQvtConfig";
constexpr std::string_view kOpenDownloadsKey = "org_tarnwick_QVT_openDownloads";
constexpr std::string_view kChooseFileToUploadPolicyKey = "org_tarnwick_QVT_chooseFileToUploadPolicy";
// Collision names tried before a download is given up.
constexpr int kMaximumCollisionAttempts = 10000;

QVTEncryptedUserDefaults& settingsStore()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

// The download folder: the setting, or ~/Downloads, with a leading "~" expanded.
std::string downloadFolder()
{
    std::string folder = settingsStore().secureStringForKey(kDownloadDirectoryKey).value_or("");
    if (folder.empty())
        folder = "~/Downloads";
    if (folder == "~" || folder.starts_with("~/"))
        folder = Paths::homeFolder() + folder.substr(1);
    return folder;
}

Error errorOf(const LoadError& error)
{
    return Error::make(error.domain, error.code, error.localizedDescription, error.failingURL);
}

// Whether opening the file with its default application could run a
// program: an executable file, a launcher or a script.
bool couldRunAProgram(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & 0111) != 0)
        return true;
    // Desktops and launchers match extensions in any letter case ("x.DESKTOP").
    std::string extension = DownloadFilename::pathExtension(path);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* dangerous : { "desktop", "sh", "bash", "run", "bin", "appimage", "py", "pl", "jar", "deb", "rpm",
             "flatpakref", "exe", "msi" }) {
        if (extension == dangerous)
            return true;
    }
    Error error;
    const std::optional<Data> head = files::readFileHead(path, 2, &error);
    return head && head->size() == 2 && (*head)[0] == '#' && (*head)[1] == '!';
}

// Hands a downloaded settings file to the settings arrival; the temporary
// file goes either way. Errors are shown on `window`.
void openDownloadedSettings(QVTOSXBrowserController& manager, WindowHandle window, const std::string& temporaryFile,
    const std::string& url, const std::optional<std::string>& originalURL)
{
    Error readError;
    const std::optional<Data> data = files::readFile(temporaryFile, kMaximumSettingsFileLength, &readError);
    Error removeError;
    if (!files::removeFile(temporaryFile, &removeError))
        DDLogWarn("The downloaded settings file could not be removed: %s", removeError.summary().c_str());
    if (!data) {
        DDLogError("Downloaded settings from %s could not be read: %s", url.c_str(), readError.summary().c_str());
        manager.qvtController().presentError(readError, window);
        return;
    }
    manager.openDownloadedQVTConfigData(*data, url, originalURL);
}

// Moves the download into the download folder under `name`, or the first
// collision name free there; never replaces a file.
std::optional<std::string> placeDownload(const std::string& temporaryFile, const std::string& name, Error* error)
{
    const std::string folder = downloadFolder();
    if (!files::createDirectories(folder, 0700, error))
        return std::nullopt;
    std::string target = folder + "/" + name;
    for (int attempt = 1;; ++attempt) {
        Error moveError;
        if (files::moveFileWithoutReplacing(temporaryFile, target, &moveError))
            return target;
        if (moveError.code != EEXIST || attempt > kMaximumCollisionAttempts) {
            setError(error, moveError);
            return std::nullopt;
        }
        target = folder + "/" + DownloadFilename::collisionName(name, attempt);
    }
}

// Records a finished download for the automatic upload.
void storeDownloadPath(const std::string& path)
{
    MyGlobals& globals = MyGlobals::sharedMyGlobals();
    std::vector<std::string> paths = globals.downloadPath();
    paths.push_back(path);
    globals.setDownloadPath(paths);
    globals.setLastDownloadPath(static_cast<int64_t>(paths.size()) - 1);
}

// Opens the download (`openDownloads`, never a file that could run a
// program) or tells the candidate in an alert for `window`.
void fileDownloadedSuccessfully(QVTOSXBrowserController& manager, WindowHandle window, const std::string& path)
{
    QVTController& controller = manager.qvtController();
    if (settingsStore().secureBoolForKey(kOpenDownloadsKey)) {
        if (!couldRunAProgram(path)) {
            Error error;
            if (controller.platform().workspace.startExecutable("/usr/bin/xdg-open", { path }, &error))
                return;
            DDLogError("Download %s could not be opened: %s", path.c_str(), error.summary().c_str());
        } else {
            DDLogWarn("Download %s could run a program: it is not opened", path.c_str());
        }
    }
    Alert alert = controller.newAlert();
    alert.messageText = "Download Finished";
    alert.informativeText = path + " was downloaded.";
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Informational;
    controller.runModalAlert(alert, window, nullptr);
}

}

// What a download needs when it ends, fixed when it starts: later navigations
// change the window's fields, and the window itself may be gone by then.
struct QVTBrowserWindow::DownloadPlan {
    // The clicked link's download attribute.
    std::optional<std::string> name;
    // The extension of a data: URL's type.
    std::optional<std::string> extension;
    bool allowDownloads = false;
    std::optional<std::string> originalURL;
};

// Content types.

void QVTBrowserWindow::decideResponse(
    Page& page, const WebFrame& frame, const WebResponse& response, OnceReply<ResponseDecision> reply)
{
    QVTEncryptedUserDefaults& store = settingsStore();
    if (downloadFilename_) {
        startDownloading(response.url, reply);
        return;
    }
    const std::optional<URL> url = URL::parse(response.url);
    // A sub-frame's "data:" document is the page's own making, shown as its
    // page made it; a "data:" document for the page is a download.
    if (url && url->scheme() == "data" && frame.isMain) {
        // The URL names its own type; an engine may tell none for it.
        downloadFileExtension_ = DownloadFilename::preferredExtensionForMIMEType(
            DownloadFilename::mediaTypeOfDataURL(response.url).value_or(response.mimeType));
        startDownloading(response.url, reply);
        if (webView_->creatingWebView())
            closeScriptOpenedWindowAfterRefusal(page);
        return;
    }
    downloadFileExtension_.reset();
    const std::string pathExtension = url ? DownloadFilename::pathExtension(url->path()) : std::string();
    if (response.mimeType == "application/qvt" || response.mimeType == "text/xml" || pathExtension == "qvt") {
        if (!store.secureBoolForKey(kDownloadAndOpenQvtConfigKey)) {
            DDLogWarn("Settings from %s are not opened: opening downloaded settings is off", response.url.c_str());
            return reply(ResponseDecision::ignore());
        }
        reply(ResponseDecision::download(keptAfterClosing(
            [settingsURL = response.url](QVTOSXBrowserController& manager, WindowHandle window,
                const DownloadPlan& plan, const DownloadResult& result) {
                if (result.error) {
                    manager.qvtController().presentError(errorOf(*result.error), window);
                    return;
                }
                openDownloadedSettings(manager, window, result.temporaryFile, settingsURL, plan.originalURL);
            })));
        return;
    }
    const bool pdf = response.mimeType == "application/pdf";
    // An engine that asks only about the responses it would download (a
    // link's download attribute, an attachment) is not asked about others.
    if ((pdf && store.secureBoolForKey(kDownloadPDFFilesKey))
        || !QVTWebView::canShowMIMEType(response.mimeType, response.canShowMIMEType)
        || !engine_.capabilities().decidesEveryResponse) {
        startDownloading(response.url, reply);
        return;
    }
    reply(ResponseDecision::use());
}

ResponseDecision::DownloadCompletion QVTBrowserWindow::keptAfterClosing(
    std::function<void(QVTOSXBrowserController&, WindowHandle, const DownloadPlan&, const DownloadResult&)> finish)
{
    DownloadPlan plan { downloadFilename_, downloadFileExtension_, allowDownloads_, webView_->originalURL() };
    // A download outlives its window: a window a script opened closes as its
    // data: download starts. It ends on this window while it is open, else
    // on the main browser window, as long as the window manager is there.
    return [this, alive = std::weak_ptr<bool>(alive_), manager = &browserController_,
               managerAlive = browserController_.aliveToken(), plan = std::move(plan),
               finish = std::move(finish)](const DownloadResult& result) {
        if (managerAlive.expired()) {
            DDLogWarn("A download ended after the browser closed; %s dropped", result.response.url.c_str());
            return;
        }
        const bool windowOpen = !alive.expired();
        finish(*manager, windowOpen ? window_.handle() : manager->mainBrowserWindow(), plan, result);
    };
}

void QVTBrowserWindow::startDownloading(const std::string& url, OnceReply<ResponseDecision>& reply)
{
    downloadURL_ = url;
    std::weak_ptr<bool> alive = alive_;
    reply(ResponseDecision::download(keptAfterClosing([this, alive](QVTOSXBrowserController& manager, WindowHandle window,
                                                         const DownloadPlan& plan, const DownloadResult& result) {
        const std::optional<std::string> placed = didDownloadFile(manager, window, plan, result);
        if (placed && !alive.expired())
            downloadPath_ = *placed;
    })));
}

// static
std::optional<std::string> QVTBrowserWindow::didDownloadFile(
    QVTOSXBrowserController& manager, WindowHandle window, const DownloadPlan& plan, const DownloadResult& result)
{
    QVTController& controller = manager.qvtController();
    if (result.error) {
        controller.presentError(errorOf(*result.error), window);
        return std::nullopt;
    }
    std::string proposed = result.response.suggestedFilename;
    if (plan.name && !plan.name->empty())
        proposed = *plan.name;
    else if (plan.extension)
        proposed = DownloadFilename::nameWithExtension(proposed, *plan.extension);
    const std::string name = DownloadFilename::safe(proposed);
    const std::optional<URL> responseURL = URL::parse(result.response.url);
    const std::string extension = plan.name && !plan.name->empty()
        ? DownloadFilename::pathExtension(*plan.name)
        : DownloadFilename::pathExtension(responseURL ? responseURL->path() : std::string());
    if (extension == "qvt" || DownloadFilename::pathExtension(name) == "qvt") {
        if (!settingsStore().secureBoolForKey(kDownloadAndOpenQvtConfigKey)) {
            DDLogWarn("Downloaded settings %s dropped: opening downloaded settings is off", name.c_str());
            return std::nullopt;
        }
        openDownloadedSettings(manager, window, result.temporaryFile, result.response.url, plan.originalURL);
        return std::nullopt;
    }
    if (!plan.allowDownloads) {
        DDLogWarn("Download %s dropped: downloads are not allowed", name.c_str());
        return std::nullopt;
    }
    Error error;
    const std::optional<std::string> placed = placeDownload(result.temporaryFile, name, &error);
    if (!placed) {
        DDLogError("Download %s could not be placed: %s", name.c_str(), error.summary().c_str());
        controller.presentError(error, window);
        return std::nullopt;
    }
    storeDownloadPath(*placed);
    fileDownloadedSuccessfully(manager, window, *placed);
    return placed;
}

// Uploads.

void QVTBrowserWindow::runOpenPanel(Page&, FileSelection selection, OnceReply<std::vector<std::string>> reply)
{
    if (!allowDownloads_)
        return;
    chooseFilesToUpload(browserController_, window_, selection, alive_, std::move(reply));
}

void QVTBrowserWindow::chooseFilesToUpload(QVTOSXBrowserController& browserController, Window& window,
    FileSelection selection, std::weak_ptr<bool> alive, OnceReply<std::vector<std::string>> reply)
{
    QVTController& controller = browserController.qvtController();
    const auto bringToFront = [&] {
        controller.platform().application.activateIgnoringOtherApps();
        window.makeKeyAndOrderFront();
    };
    const int64_t policy = settingsStore().secureIntegerForKey(kChooseFileToUploadPolicyKey);
    if (policy != 0) {
        MyGlobals& globals = MyGlobals::sharedMyGlobals();
        const std::vector<std::string> paths = globals.downloadPath();
        if (!paths.empty()) {
            int64_t index = globals.lastDownloadPath();
            if (index < 0 || index >= static_cast<int64_t>(paths.size()))
                index = static_cast<int64_t>(paths.size()) - 1;
            const std::string& path = paths[static_cast<size_t>(index)];
            globals.setLastDownloadPath(index - 1);
            Error error;
            if (files::fileStatus(path, &error)) {
                reply({ path });
                bringToFront();
                Alert alert = controller.newAlert();
                alert.messageText = "File Automatically Chosen";
                alert.informativeText = "QVT will upload the same file which was downloaded before. If you edited it in "
                                        "a third party application, be sure you have saved it with the same name at "
                                        "the same path.";
                alert.addButtonWithTitle("OK");
                alert.alertStyle = AlertStyle::Informational;
                controller.runModalAlert(alert, browserController.mainBrowserWindow(), nullptr);
                return;
            }
        }
        if (policy == 2) {
            bringToFront();
            Alert alert = controller.newAlert();
            alert.messageText = "File to Upload Not Found!";
            alert.informativeText = "QVT is configured to only allow uploading a file which was downloaded before. So "
                                    "download a file and if you edit it in a third party application, be sure to save "
                                    "it with the same name at the same path.";
            alert.addButtonWithTitle("OK");
            alert.alertStyle = AlertStyle::Critical;
            controller.runModalAlert(alert, browserController.mainBrowserWindow(), nullptr);
            return;
        }
    }
    // The platform's file dialog, a sheet on this window starting in the
    // download folder: one file, or several for a control that takes them.
    FileDialog dialog;
    dialog.kind = FileDialogKind::Open;
    dialog.title = "Choose";
    dialog.startFolder = downloadFolder();
    dialog.allowsMultipleSelection = selection == FileSelection::Multiple;
    dialog.parent = window.handle();
    bringToFront();
    auto pending = std::make_shared<OnceReply<std::vector<std::string>>>(std::move(reply));
    controller.platform().windowSystem.beginOpenFilesDialog(dialog, &window,
        [pending, alive = std::move(alive)](FileDialogSelection chosen) {
            if (alive.expired())
                return;
            // Only files that still exist (not folders, not gone meanwhile) are uploaded.
            std::vector<std::string> files;
            for (std::string& path : chosen) {
                Error error;
                const std::optional<files::FileStatus> status = files::fileStatus(path, &error);
                if (status && status->isRegularFile)
                    files.push_back(std::move(path));
                else
                    DDLogWarn("The chosen file %s is not uploaded: it is no file", path.c_str());
            }
            if (!files.empty())
                (*pending)(std::move(files));
        });
}

}
