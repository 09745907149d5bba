#include "logging/QVTLogUploader.h"

#include "logging/QVTLogProtector.h"
#include "logging/core/DDLog.h"
#include "logging/core/Log.h"
#include "platform/core/AtomicFileWriter.h"
#include "platform/core/DateFormat.h"
#include "platform/core/Files.h"
#include "platform/core/Json.h"
#include "platform/core/URL.h"
#include "platform/core/Unicode.h"
#include "platform/net/HttpTransfer.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/ThreadQueue.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSecretVault.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace lorvane {

namespace {

constexpr const char* kSessionMetaExtension = ".sessionmeta";
constexpr const char* kObjectNameDatePattern = "HHmmss";
// The platform's default date text, always in UTC: "2026-12-09 08:46:41 +0000".
constexpr const char* kTimestampPattern = "yyyy'-'MM'-'dd' 'HH':'mm':'ss' +0000'";
constexpr const char* kEmptyObjectName = "QvtClientMac.log";
constexpr size_t kMaximumSessionMetaLength = 64 * 1024;
constexpr size_t kLoggedReplyCharacters = 1000;
constexpr uint32_t kFileMode = 0600;

std::mutex gEndpointMutex;
std::optional<QVTLogUploadEndpoint> gEndpointForTesting;
std::atomic<bool> gBuiltInLogPasswordUnavailable { false };

QVTEncryptedUserDefaults& settings()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

Value settingValue(std::string_view name)
{
    return settings().secureObjectForKey(prefixKey(name)).value_or(Value());
}

// A value shown in a log line: its text, else "".
std::string displayText(const Value& value)
{
    return value.isString() ? value.asString() : std::string();
}

std::chrono::nanoseconds durationOf(double seconds)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

double secondsSince(Duration start)
{
    return std::chrono::duration<double>(Runtime::shared().monotonicNow() - start).count();
}

bool isAllowedInName(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Every character (code point; each ill-formed byte counts as one) other
// than a-z, A-Z, 0-9, ".", "_", "-" becomes "-", ASCII letters lowercased
// when asked; a result of dots only becomes as many hyphens.
// e.g. ("Tenant Ä/1", lowercase) => "tenant---1"
std::string replaceDisallowed(std::string_view text, bool lowercase)
{
    std::string valid = unicode::replacingInvalidUtf8(text);
    std::string result;
    for (size_t i = 0; i < valid.size();) {
        auto c = static_cast<unsigned char>(valid[i]);
        size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        if (length == 1 && isAllowedInName(c))
            result += static_cast<char>(lowercase && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        else
            result += '-';
        i += length;
    }
    if (!result.empty() && result.find_first_not_of('.') == std::string::npos)
        result.assign(result.size(), '-');
    return result;
}

// The reply as UTF-8 text, cut to its first 1000 characters (UTF-16 units,
// never inside a character) followed by "...(truncated)" when longer.
std::string replyText(const HttpResponse& response)
{
    if (response.body.empty())
        return "(empty response body)";
    std::string text = unicode::replacingInvalidUtf8(
        std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
    size_t units = 0;
    size_t end = 0;
    while (end < text.size()) {
        auto c = static_cast<unsigned char>(text[end]);
        size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        size_t characterUnits = length == 4 ? 2 : 1;
        if (units + characterUnits > kLoggedReplyCharacters)
            break;
        units += characterUnits;
        end += length;
    }
    if (end < text.size() || response.bodyTruncated)
        return text.substr(0, end) + "...(truncated)";
    return text;
}

// The file's tag names; nullopt when they cannot be read (an empty list when
// the file has none).
std::optional<std::vector<std::string>> tagsOf(const std::string& path, Error* error)
{
    Error readError;
    auto value = files::extendedAttribute(path, QVTLogUploader::kTagsAttributeName, &readError);
    if (!value && !readError.domain.empty()) {
        setError(error, std::move(readError));
        return std::nullopt;
    }
    std::vector<std::string> tags;
    std::string text = value ? std::string(value->begin(), value->end()) : std::string();
    for (size_t start = 0; start < text.size();) {
        size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start)
            tags.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return tags;
}

// e.g. at 1765269001.5 s => "------------------------6223a4e5d4b8ca0"
std::string newBoundary()
{
    double seconds = Runtime::shared().wallNow().secondsSince1970;
    char text[64];
    std::snprintf(text, sizeof text, "------------------------%" PRIx64,
        static_cast<uint64_t>(std::max(seconds, 0.0) * 10000000.0));
    return text;
}

Data multipartBody(const std::string& boundary, const std::string& fileName, const Data& bundle)
{
    std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName
        + "\"\r\nContent-Type: application/zip\r\n\r\n";
    std::string tail = "\r\n--" + boundary + "--\r\n";
    Data body;
    body.reserve(head.size() + bundle.size() + tail.size());
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), bundle.begin(), bundle.end());
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
}

// What an upload reads from the settings, the secret vault and the
// environment. Read on the caller's thread, so that an upload still running
// while the process exits touches none of them.
struct UploadContext {
    std::optional<SecureData> password;
    QVTZipEncryption encryption = QVTZipEncryption::AES256;
    QVTLogUploadEndpoint endpoint;
};

UploadContext currentUploadContext()
{
    auto setting = settings().secureStringForKey(prefixKey("logZipEncryption"));
    return UploadContext {
        QVTLogUploader::logPasswordBytes(),
        QVTZipArchiver::encryptionForSettingsValue(setting ? std::optional<std::string_view>(*setting) : std::nullopt),
        QVTLogUploader::uploadEndpoint(),
    };
}

// e.g. ("https://x/Uploaded", "acme", "") at 08:46:41 => "https://x/Uploaded/acme/QvtClient_084641.zip"
std::string uploadURLString(const std::string& baseURL, const Value& tenantAlias, const Value& assessmentUid)
{
    std::string url = baseURL;
    for (const Value* value : { &tenantAlias, &assessmentUid }) {
        std::string segment = QVTLogUploader::pathSegmentFromValue(*value);
        if (!segment.empty())
            url += "/" + segment;
    }
    std::string time = dateformat::format(Runtime::shared().wallNow(), kObjectNameDatePattern, dateformat::TimeZone::Local);
    return url + "/" + QVTLogUploader::sanitizedObjectName("QvtClient_" + time + ".zip");
}

std::optional<Data> buildSupportBundle(const std::string& logPath, const UploadContext& context)
{
    std::string fileName = files::fileNameOf(logPath);
    const std::optional<SecureData>& password = context.password;
    bool hasPassword = password && !password->empty();
    QVTZipEncryption encryption = context.encryption;
    bool isProtected = QVTLogProtector::isProtectedLogFileAtPath(logPath);

    std::optional<Data> contents;
    std::string state;
    // A plain archive ("none") carries a protected log as it lies on disk:
    // what was protected there never travels in clear. The log storage and
    // the exam's owner open it with the log password as before.
    if (isProtected && hasPassword && encryption != QVTZipEncryption::None) {
        std::string report;
        QVTLogDecryptionOutcome outcome;
        auto text = QVTLogProtector::decryptedTextForLogFileAtPath(logPath, *password, &report, &outcome);
        // Text with unreadable records would send markers instead of the
        // log: the file as it is keeps every record for its own password.
        if (text && outcome.isComplete()) {
            contents = Data(text->begin(), text->end());
            state = "decrypted in memory (" + report + ")";
        } else {
            DDLogWarn("Could not decrypt %s for upload (%s) - sending it as it sits on disk", fileName.c_str(),
                report.c_str());
        }
    }
    if (!contents) {
        contents = files::readFile(logPath, QVTLogProtector::kMaximumLogFileSize, nullptr);
        state = isProtected ? "still protected" : "not protected";
    }
    if (!contents || contents->empty())
        return std::nullopt;

    if (encryption == QVTZipEncryption::None && !isProtected) {
        DDLogWarn("logZipEncryption=none, but %s is not in protected format - using an encrypted archive anyway",
            fileName.c_str());
        encryption = QVTZipEncryption::AES256;
    }
    if (encryption != QVTZipEncryption::None && !hasPassword) {
        DDLogError("No log password available, cannot build an encrypted archive for %s", fileName.c_str());
        return std::nullopt;
    }
    auto zip = QVTZipArchiver::zipDataWithEntryNamed(fileName, *contents,
        encryption, password ? std::span<const uint8_t>(*password) : std::span<const uint8_t>());
    if (zip) {
        DDLogInfo("Support bundle for %s: %s, %s", fileName.c_str(), state.c_str(),
            QVTLogUploader::descriptionForZipEncryption(encryption).c_str());
    }
    return zip;
}

// Starts one upload; nullopt when it could not start (the completion then
// ran with false on this thread).
std::optional<HttpTransfer> startUpload(const std::string& logPath, const Value& tenantAlias,
    const Value& assessmentUid, double timeout, const UploadContext& context, std::function<void(bool)> completion)
{
    std::string fileName = files::fileNameOf(logPath);
    auto status = files::fileStatus(logPath, nullptr);
    if (!status || !status->isRegularFile || !files::readFileHead(logPath, 1, nullptr)) {
        DDLogError("Log file %s is not readable, skipping upload", logPath.c_str());
        completion(false);
        return std::nullopt;
    }
    if (status->size == 0) {
        DDLogInfo("Log file %s is empty, skipping upload", logPath.c_str());
        completion(false);
        return std::nullopt;
    }
    std::string urlString = uploadURLString(context.endpoint.baseURL, tenantAlias, assessmentUid);
    auto url = URL::parse(urlString);
    if (!url || (url->scheme() != "https" && url->scheme() != "http") || !url->host()) {
        DDLogError("Could not build an upload URL from '%s'", urlString.c_str());
        completion(false);
        return std::nullopt;
    }
    auto bundle = buildSupportBundle(logPath, context);
    if (!bundle || bundle->empty()) {
        DDLogError("S3 UPLOAD FAILED: could not build the support bundle for %s", fileName.c_str());
        completion(false);
        return std::nullopt;
    }

    std::string boundary = newBoundary();
    HttpRequest request;
    request.method = HttpMethod::Put;
    request.url = urlString;
    request.headers = { { "Content-Type", "multipart/form-data; boundary=" + boundary } };
    request.body = multipartBody(boundary, files::fileNameOf(url->path()), *bundle);
    request.timeout = durationOf(timeout);
    request.caFile = context.endpoint.caFile;
    request.maximumResponseBodyLength = QVTLogUploader::kMaximumReplyLength;
    size_t bodyLength = request.body.size();
    DDLogInfo("S3 UPLOAD: starting  file=%s  log=%" PRIu64 " bytes  zip=%zu bytes  body=%zu bytes  url=%s",
        fileName.c_str(), status->size, bundle->size(), bodyLength, urlString.c_str());

    Duration start = Runtime::shared().monotonicNow();
    return HttpTransfer::start(std::move(request),
        [logPath, fileName, urlString, bodyLength, start, completion = std::move(completion)](
            const HttpResponse& response) {
            double seconds = secondsSince(start);
            bool success = false;
            if (response.error) {
                const Error& error = *response.error;
                std::string description = error.localizedDescription
                    + (error.failureReason.empty() ? "" : " (" + error.failureReason + ")");
                DDLogError("S3 UPLOAD FAILED: %s  after %.2fs  error=%s (domain %s code %ld)  url=%s", fileName.c_str(),
                    seconds, description.c_str(), error.domain.c_str(), static_cast<long>(error.code),
                    urlString.c_str());
            } else if (response.bodyBytesSent != bodyLength) {
                // The server answered before it had the whole body: whatever
                // it says, the log did not arrive.
                DDLogError("S3 UPLOAD FAILED: %s  HTTP %ld after %" PRIu64 " of %zu bytes sent  after %.2fs  url=%s",
                    fileName.c_str(), static_cast<long>(response.statusCode), response.bodyBytesSent, bodyLength,
                    seconds, urlString.c_str());
            } else if (response.statusCode >= 200 && response.statusCode <= 299) {
                DDLogInfo("S3 UPLOAD OK: %s  HTTP %ld  %zu bytes in %.2fs  url=%s", fileName.c_str(),
                    static_cast<long>(response.statusCode), bodyLength, seconds, urlString.c_str());
                QVTLogUploader::markLogFileAsUploaded(logPath);
                QVTLogUploader::removeSessionMetaForLogFile(logPath);
                success = true;
            } else {
                std::string reply = replyText(response);
                DDLogError("S3 UPLOAD REJECTED: %s  HTTP %ld  after %.2fs  url=%s\nResponse: %s", fileName.c_str(),
                    static_cast<long>(response.statusCode), seconds, urlString.c_str(), reply.c_str());
            }
            completion(success);
        });
}

// What the quit path and its upload share: the outcome, and the transfer to
// cancel when the wait runs out. Outlives whichever side ends first.
struct QuitUpload {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool success = false;
    bool abandoned = false;
    std::optional<HttpTransfer> transfer;
};

}

QVTLogUploadEndpoint QVTLogUploader::uploadEndpoint()
{
    {
        std::lock_guard lock(gEndpointMutex);
        if (gEndpointForTesting)
            return *gEndpointForTesting;
    }
    return { LORVANE_LOG_UPLOAD_URL, std::nullopt };
}

void QVTLogUploader::setUploadEndpointForTesting(std::optional<QVTLogUploadEndpoint> endpoint)
{
    std::lock_guard lock(gEndpointMutex);
    gEndpointForTesting = std::move(endpoint);
}

bool QVTLogUploader::uploadEnabled()
{
    if (settings().secureBoolForKey(prefixKey("disableLogUploadToServer"))) {
        DDLogInfo("Log upload is switched off in settings (disableLogUploadToServer is set)");
        return false;
    }
    return true;
}

void QVTLogUploader::writeSessionMetaForLogFile(const std::string& logPath)
{
    if (logPath.empty())
        return;
    std::string tenant = settings().secureStringForKey(prefixKey("tenantAlias")).value_or("");
    std::string uid = settings().secureStringForKey(prefixKey("assessmentUid")).value_or("");
    if (tenant.empty() && uid.empty()) {
        // A side file of identifiers this session no longer has would file
        // its log under another session's tenant.
        removeSessionMetaForLogFile(logPath);
        return;
    }
    std::string timestamp = dateformat::format(Runtime::shared().wallNow(), kTimestampPattern, dateformat::TimeZone::UTC);
    std::string text = "{\"tenantAlias\":" + json::quote(tenant) + ",\"assessmentUid\":" + json::quote(uid)
        + ",\"timestamp\":" + json::quote(timestamp) + "}";
    std::string metaPath = metaPathForLogFile(logPath);
    Error error;
    if (AtomicFileWriter::writeFile(metaPath, reinterpret_cast<const uint8_t*>(text.data()), text.size(), kFileMode,
            &error)) {
        DDLogInfo("Session meta written for %s: tenant=%s uid=%s", files::fileNameOf(logPath).c_str(), tenant.c_str(),
            uid.c_str());
    } else {
        DDLogError("Could not write session meta to %s", metaPath.c_str());
    }
}

std::optional<Value::Dictionary> QVTLogUploader::sessionMetaForLogFile(const std::string& logPath)
{
    auto contents = files::readFile(metaPathForLogFile(logPath), kMaximumSessionMetaLength, nullptr);
    if (!contents)
        return std::nullopt;
    auto meta = json::parse(std::string_view(reinterpret_cast<const char*>(contents->data()), contents->size()));
    if (!meta || !meta->isDictionary())
        return std::nullopt;
    Value::Dictionary members;
    for (const auto& [key, member] : meta->asDictionary())
        members[key] = member.isString() ? member : Value();
    return members;
}

std::string QVTLogUploader::metaPathForLogFile(const std::string& logPath)
{
    return logPath + kSessionMetaExtension;
}

void QVTLogUploader::removeSessionMetaForLogFile(const std::string& logPath)
{
    (void)files::removeFile(metaPathForLogFile(logPath), nullptr);
}

void QVTLogUploader::uploadLogsFromPreviousSessions(const std::vector<std::string>& logPaths,
    const std::string& currentLogFilePath)
{
    if (!uploadEnabled())
        return;
    if (logPaths.empty()) {
        DDLogInfo("No previous log files to upload");
        return;
    }
    Runtime::shared().globalQueue().async([logPaths, currentLogFilePath, context = currentUploadContext()] {
        for (const auto& path : logPaths) {
            if (path.empty() || (!currentLogFilePath.empty() && path == currentLogFilePath))
                continue;
            if (logFileWasAlreadyUploaded(path))
                continue;
            auto meta = sessionMetaForLogFile(path);
            if (!meta) {
                DDLogInfo("Orphaned log %s has no session meta, not uploading it - it would land under the wrong tenant",
                    files::fileNameOf(path).c_str());
                continue;
            }
            Value tenant = meta->count("tenantAlias") ? meta->at("tenantAlias") : Value();
            Value uid = meta->count("assessmentUid") ? meta->at("assessmentUid") : Value();
            DDLogInfo("Uploading orphaned log %s for tenant=%s uid=%s", files::fileNameOf(path).c_str(),
                displayText(tenant).c_str(), displayText(uid).c_str());
            (void)startUpload(path, tenant, uid, kPreviousSessionTimeout, context, [path](bool success) {
                if (success)
                    removeUploadedLogFileAtPath(path);
            });
        }
    });
}

bool QVTLogUploader::uploadCurrentLogBeforeTerminating(const std::string& currentLogFilePath, double timeout)
{
    if (!uploadEnabled())
        return false;
    if (currentLogFilePath.empty()) {
        DDLogError("No log file path to upload before terminating");
        return false;
    }
    Value tenant = settingValue("tenantAlias");
    Value uid = settingValue("assessmentUid");
    auto shared = std::make_shared<QuitUpload>();

    // The whole upload, bundle included, runs on a thread of its own, so that
    // the wait below bounds the quit.
    auto worker = ThreadQueue::create("org.tarnwick.logUpload");
    worker->async([worker, shared, currentLogFilePath, tenant, uid, timeout, context = currentUploadContext()]() mutable {
        auto transfer = startUpload(currentLogFilePath, tenant, uid, timeout, context, [shared](bool success) {
            std::lock_guard lock(shared->mutex);
            shared->done = true;
            shared->success = success;
            shared->finished.notify_all();
        });
        {
            std::lock_guard lock(shared->mutex);
            if (transfer && shared->abandoned)
                transfer->cancel();
            shared->transfer = transfer;
        }
        worker.reset();
    });
    worker.reset();

    std::unique_lock lock(shared->mutex);
    if (!shared->finished.wait_for(lock, durationOf(timeout), [&] { return shared->done; })) {
        shared->abandoned = true;
        if (shared->transfer)
            shared->transfer->cancel();
        lock.unlock();
        DDLogError("S3 UPLOAD TIMED OUT after %.0fs, quitting anyway", timeout);
        DDLog::flushLog();
        return false;
    }
    bool success = shared->success;
    lock.unlock();
    DDLogInfo("S3 UPLOAD: final result for this session = %s", success ? "SUCCESS" : "FAILED");
    DDLog::flushLog();
    return success;
}

void QVTLogUploader::uploadLogFileAtPath(const std::string& logPath, const Value& tenantAlias,
    const Value& assessmentUid, double timeout, std::function<void(bool success)> completion)
{
    (void)startUpload(logPath, tenantAlias, assessmentUid, timeout, currentUploadContext(), std::move(completion));
}

std::optional<Data> QVTLogUploader::supportBundleForLogFileAtPath(const std::string& logPath)
{
    return buildSupportBundle(logPath, currentUploadContext());
}

std::optional<SecureData> QVTLogUploader::logPasswordBytes()
{
    auto configured = settings().secureStringForKey(prefixKey("logEncryptionPassword"));
    if (configured && !configured->empty()) {
        SecureData bytes(configured->begin(), configured->end());
        secureZero(*configured);
        return bytes;
    }
    if (gBuiltInLogPasswordUnavailable.load())
        return std::nullopt;
    return QVTSecretVault::builtInLogPassword();
}

void QVTLogUploader::setBuiltInLogPasswordUnavailableForTesting(bool unavailable)
{
    gBuiltInLogPasswordUnavailable.store(unavailable);
}

std::string QVTLogUploader::descriptionForZipEncryption(QVTZipEncryption encryption)
{
    switch (encryption) {
    case QVTZipEncryption::None:
        return "plain zip";
    case QVTZipEncryption::ZipCrypto:
        return "Zip 2.0 password protected zip";
    default:
        return "AES-256 password protected zip";
    }
}

std::string QVTLogUploader::uploadURLStringForTenantAlias(const Value& tenantAlias, const Value& assessmentUid)
{
    return uploadURLString(uploadEndpoint().baseURL, tenantAlias, assessmentUid);
}

std::string QVTLogUploader::pathSegmentFromValue(const Value& value)
{
    if (!value.isString())
        return {};
    return replaceDisallowed(value.asString(), /*lowercase=*/true);
}

std::string QVTLogUploader::sanitizedObjectName(std::string_view name)
{
    std::string sanitized = replaceDisallowed(name, /*lowercase=*/false);
    return sanitized.empty() ? kEmptyObjectName : sanitized;
}

bool QVTLogUploader::logFileWasAlreadyUploaded(const std::string& logPath)
{
    auto tags = tagsOf(logPath, nullptr);
    return tags && std::find(tags->begin(), tags->end(), kUploadedTag) != tags->end();
}

void QVTLogUploader::markLogFileAsUploaded(const std::string& logPath)
{
    Error error;
    auto tags = tagsOf(logPath, &error).value_or(std::vector<std::string>());
    if (std::find(tags.begin(), tags.end(), kUploadedTag) != tags.end())
        return;
    tags.push_back(kUploadedTag);
    std::string joined;
    for (const auto& tag : tags)
        joined += (joined.empty() ? "" : ",") + tag;
    error = {};
    if (!files::setExtendedAttribute(logPath, kTagsAttributeName, Data(joined.begin(), joined.end()), &error))
        DDLogInfo("Could not mark %s as uploaded: %s", files::fileNameOf(logPath).c_str(), error.summary().c_str());
}

void QVTLogUploader::removeUploadedLogFileAtPath(const std::string& logPath)
{
    Error error;
    if (files::removeFile(logPath, &error)) {
        DDLogInfo("Removed uploaded log %s", files::fileNameOf(logPath).c_str());
        removeSessionMetaForLogFile(logPath);
    } else {
        DDLogInfo("Could not remove uploaded log %s: %s", files::fileNameOf(logPath).c_str(), error.summary().c_str());
    }
}

}
