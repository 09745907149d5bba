#pragma once

#include "logging/QVTZipArchiver.h"
#include "platform/core/Data.h"
#include "platform/core/Value.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Where logs go: a base URL whose path is "/Uploaded" on the storage
// endpoint, and optionally the trust anchors of its certificate.
struct QVTLogUploadEndpoint {
    std::string baseURL;
    // A PEM file of trust anchors used instead of the system's; nullopt: the system's.
    std::optional<std::string> caFile;
};

// Sends session logs to the cloud storage endpoint, filed under the tenant
// and the assessment they belong to (settings `tenantAlias` and
// `assessmentUid`), and keeps the side files that let an orphaned log be filed
// later. Class-level operations only; no state of its own.
//
// A log travels as a support bundle: a one-entry zip archive (QVTZipArchiver)
// of the log, decrypted in memory when every record decrypts with the log
// password, else as it sits on disk; sent as a multipart form with an HTTP
// PUT to <base URL>[/<tenant>][/<assessment>]/QvtClient_<HHmmss>.zip. A log
// that arrived (HTTP 200-299) is marked with the tag kUploadedTag (the
// extended attribute kTagsAttributeName, a comma-separated list of tag names,
// where the file system keeps such attributes; elsewhere the failure to mark
// is logged and the log may be sent again) and its side file is removed.
//
// The log password is the setting `logEncryptionPassword`, else the built-in
// log password of the secret vault (QVTSecretVault).
//
// Failures are logged through DDLog and reported as false; nothing is retried
// within a run. Must not be called on a logging thread (it logs).
//
// Threads: any thread. uploadLogFileAtPath's completion runs on the
// transfer's own thread (or at once on the caller's thread when the upload
// could not start); previous-session uploads are started on the runtime's
// global queue. In-flight uploads hold what they need (shared state, copies of
// the password), so they may outlive their caller.
class QVTLogUploader {
public:
    static constexpr const char* kUploadedTag = "org.tarnwick.logUploaded";
    static constexpr const char* kTagsAttributeName = "user.xdg.tags";
    // Seconds each upload of an earlier session's log may take.
    static constexpr double kPreviousSessionTimeout = 30.0;
    // Seconds the application controller lets the upload of the current log
    // hold the quit.
    static constexpr double kQuitTimeout = 15.0;
    // Reply bytes kept for the log of a rejected upload (of which 1000
    // characters are logged).
    static constexpr size_t kMaximumReplyLength = 64 * 1024;

    QVTLogUploader() = delete;

    // The endpoint built into the program (CMake cache variable
    // LORVANE_LOG_UPLOAD_URL) with the system's trust anchors. Nothing of the
    // environment changes it: the candidate starts the program.
    static QVTLogUploadEndpoint uploadEndpoint();
    // Replaces the endpoint for tests (the shipped program never calls it);
    // nullopt goes back to the built-in one.
    static void setUploadEndpointForTesting(std::optional<QVTLogUploadEndpoint> endpoint);

    // False (logged) when the setting `disableLogUploadToServer` is set.
    static bool uploadEnabled();

    // Session meta: a JSON object {"tenantAlias", "assessmentUid",
    // "timestamp"} beside the log, written atomically; nothing is written for
    // an empty path, and when both identifiers are empty a side file the log
    // has is removed.
    static void writeSessionMetaForLogFile(const std::string& logPath);
    // The side file's object with its text members as strings (other members
    // as null values); nullopt when it is missing or not a JSON object.
    static std::optional<Value::Dictionary> sessionMetaForLogFile(const std::string& logPath);
    // e.g. "/logs/a b.log" => "/logs/a b.log.sessionmeta"
    static std::string metaPathForLogFile(const std::string& logPath);
    static void removeSessionMetaForLogFile(const std::string& logPath);

    // Uploads, in the background, each log of the list that is not the
    // current one, not tagged as uploaded and has a side file, each with
    // kPreviousSessionTimeout; a log that arrived is deleted with its side
    // file. Logs without a side file stay (they would land under the wrong
    // tenant). Returns at once.
    static void uploadLogsFromPreviousSessions(const std::vector<std::string>& logPaths,
        const std::string& currentLogFilePath);

    // Uploads the current log under the current settings' identifiers and
    // waits for the outcome at most `timeout` seconds from the call (the
    // whole upload, bundle building included: a quit is never held longer).
    // True only when the upload arrived in time; an upload still running then
    // is cancelled. The log itself stays.
    static bool uploadCurrentLogBeforeTerminating(const std::string& currentLogFilePath, double timeout);

    // Starts one upload of `logPath` (a tenant or assessment that is no text
    // counts as empty) that ends after `timeout` seconds at the latest;
    // `completion` gets whether it arrived.
    static void uploadLogFileAtPath(const std::string& logPath, const Value& tenantAlias, const Value& assessmentUid,
        double timeout, std::function<void(bool success)> completion);

    // The zip archive to send for a log; nullopt when the log cannot be read,
    // is empty, or an encrypted archive is due and no password is available.
    static std::optional<Data> supportBundleForLogFileAtPath(const std::string& logPath);

    // The UTF-8 of the setting `logEncryptionPassword` when it is not empty,
    // else the built-in log password; nullopt when that does not unwrap.
    static std::optional<SecureData> logPasswordBytes();
    // Makes the built-in log password unavailable, as when it does not unwrap.
    static void setBuiltInLogPasswordUnavailableForTesting(bool unavailable);

    // "plain zip", "Zip 2.0 password protected zip", "AES-256 password protected zip".
    static std::string descriptionForZipEncryption(QVTZipEncryption encryption);

    // e.g. ("Tenant A/B", "") at 08:46:41 local time =>
    // "<base URL>/tenant-a-b/QvtClient_084641.zip"
    static std::string uploadURLStringForTenantAlias(const Value& tenantAlias, const Value& assessmentUid);
    // The value lowercased, every character other than a-z, A-Z, 0-9, ".",
    // "_" and "-" replaced by "-"; a value made of dots only becomes hyphens,
    // so that no segment reads as "." or "..". Empty for a value that is no
    // text or empty. e.g. "Tenant A/B" => "tenant-a-b", ".." => "--"
    static std::string pathSegmentFromValue(const Value& value);
    // The name with the same replacement, case kept; empty => "QvtClientMac.log".
    // e.g. "QvtClient_084641.zip" => "QvtClient_084641.zip"
    static std::string sanitizedObjectName(std::string_view name);

    static bool logFileWasAlreadyUploaded(const std::string& logPath);
    static void markLogFileAsUploaded(const std::string& logPath);
    // Deletes the log and its side file.
    static void removeUploadedLogFileAtPath(const std::string& logPath);
};

}
