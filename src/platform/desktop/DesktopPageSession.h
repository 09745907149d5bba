#pragma once

// What the pages of the DesktopPageEngine share. Internal to
// platform/desktop: this header includes Qt.

#include <QPointer>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QWebEngineDownloadRequest;
class QWebEngineProfile;

namespace lorvane {

class DesktopPage;
class ServerTrustHandler;

// The session the engine's pages share: one off-the-record profile (the
// browser windows' own, apart from the main page's), made with the first
// page that needs it and again after a reset; the open pages; the engine
// objects of closed pages waiting to go; the identifiers of frames and
// challenges. The engine owns it and makes its pages; a page uses it and
// never the engine.
//
// Threads: main thread only. Lifetime: owned by the engine, which deletes
// the engine objects of closed pages before the profiles they refer to.
struct DesktopPageSession {
    // Every download the profile starts goes to `downloads`.
    explicit DesktopPageSession(std::function<void(QWebEngineDownloadRequest*)> downloads);
    ~DesktopPageSession();
    DesktopPageSession(const DesktopPageSession&) = delete;
    DesktopPageSession& operator=(const DesktopPageSession&) = delete;

    // The profile, made with the first page (after the main engine, if any,
    // set the engine's switches) and again with the first page after a reset.
    QWebEngineProfile& profile();
    // Drops the profile for a new, empty one: kept until the engine objects
    // of closed pages, which may still refer to it, are gone.
    void retireProfile();
    // Deletes retired profiles once no engine object of a closed page is left.
    void deleteRetiredProfiles();
    uint64_t nextIdentifier() { return ++lastIdentifier; }

    std::function<void(QWebEngineDownloadRequest*)> downloads;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::unique_ptr<QWebEngineProfile> profile_;
    std::string defaultUserAgent;
    ServerTrustHandler* serverTrustHandler = nullptr;
    // The pages made and not yet destroyed, closed or not.
    std::vector<DesktopPage*> pages;
    // Engine objects of closed pages, deleted on a later turn or with the
    // engine (before its profile).
    std::vector<QPointer<QObject>> closing;
    std::vector<std::unique_ptr<QWebEngineProfile>> retiredProfiles;
    std::unique_ptr<QTemporaryDir> downloadFolder;
    uint64_t lastIdentifier = 0;
};

}
