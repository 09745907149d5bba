#include "app/QVTSessionLogging.h"

#include "app/QVTInterruptedExamMarks.h"
#include "global/MyGlobals.h"
#include "logging/QVTLogFileManager.h"
#include "logging/QVTLogProtector.h"
#include "logging/QVTLogUploader.h"
#include "logging/QVTProtectedFileLogger.h"
#include "logging/core/DDLog.h"
#include "logging/core/Log.h"
#include "platform/core/DateFormat.h"
#include "platform/core/Files.h"
#include "platform/core/Paths.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/SystemFacts.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSecretVault.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <span>

namespace lorvane {

namespace {

std::span<const uint8_t> bytesOf(const std::optional<SecureData>& password)
{
    if (!password)
        return {};
    return std::span<const uint8_t>(password->data(), password->size());
}

void wipe(std::optional<SecureData>& password)
{
    if (password)
        QVTSecretVault::wipe(std::span<uint8_t>(password->data(), password->size()));
    password.reset();
}

// The folder the setting names, "~" standing for the home folder (as for
// the download folder: the one the program's other folders are in); nullopt
// for the default folder.
std::optional<std::string> configuredLogFolder()
{
    std::optional<std::string> folder
        = QVTEncryptedUserDefaults::standardUserDefaults().secureStringForKey(prefixKey("logDirectoryOSX"));
    if (!folder || folder->empty())
        return std::nullopt;
    if (folder->front() == '~' && (folder->size() == 1 || (*folder)[1] == '/'))
        return Paths::homeFolder() + folder->substr(1);
    return folder;
}

// The quit upload's time-out set by a test; 0: none set.
std::atomic<double> gCurrentLogUploadTimeoutForTesting { 0 };

double currentLogUploadTimeout()
{
    double forTesting = gCurrentLogUploadTimeoutForTesting.load();
    return forTesting > 0 ? forTesting : QVTSessionLogging::kCurrentLogUploadTimeout;
}

std::string standardizedPath(const std::string& path)
{
    std::error_code error;
    std::filesystem::path standardized = std::filesystem::weakly_canonical(path, error);
    if (error)
        standardized = std::filesystem::path(path).lexically_normal();
    std::string text = standardized.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Adds one logger's loss to a run's.
void addLoss(QVTProtectedFileLogger::WriteLoss& total, const QVTProtectedFileLogger::WriteLoss& loss)
{
    if (loss.records == 0)
        return;
    if (total.records == 0 || loss.first.secondsSince1970 < total.first.secondsSince1970)
        total.first = loss.first;
    if (total.records == 0 || loss.last.secondsSince1970 >= total.last.secondsSince1970) {
        total.last = loss.last;
        total.reason = loss.reason;
    }
    total.records += loss.records;
}

std::string lossReport(const QVTProtectedFileLogger::WriteLoss& loss)
{
    if (loss.records == 0)
        return {};
    constexpr const char* kPattern = "yyyy'-'MM'-'dd' 'HH':'mm':'ss";
    return "The log of this run lacks " + std::to_string(loss.records)
        + " record(s) that could not be written, the first at "
        + dateformat::format(loss.first, kPattern, dateformat::TimeZone::Local) + ", the last at "
        + dateformat::format(loss.last, kPattern, dateformat::TimeZone::Local) + " (local time); the last failure: "
        + loss.reason + "\n";
}

bool isRegistered(const std::shared_ptr<DDFileLogger>& logger)
{
    auto loggers = DDLog::allLoggers();
    return std::any_of(loggers.begin(), loggers.end(), [&](const auto& each) { return each == logger; });
}

}

QVTSessionLogging::QVTSessionLogging(SystemFacts& facts, FileLoggerSink setFileLogger, WriteFailureSink writeFailed)
    : facts_(facts)
    , setFileLogger_(std::move(setFileLogger))
    , writeFailed_(std::move(writeFailed))
{
}

QVTSessionLogging::~QVTSessionLogging() = default;

std::shared_ptr<QVTProtectedFileLogger> QVTSessionLogging::newLogger(
    const std::shared_ptr<QVTLogFileManager>& manager, const std::optional<SecureData>& password)
{
    manager->setMaximumNumberOfLogFiles(kMaximumNumberOfLogFiles);
    auto logger = QVTProtectedFileLogger::create(manager, bytesOf(password));
    logger->setRollingFrequency(kRollingFrequency);
    // The logger tells on its own queue; the candidate is told on the main thread.
    logger->setWriteFailureHandler([alive = std::weak_ptr<bool>(alive_), this](const std::string& reason) {
        Runtime::shared().mainQueue().async([alive, this, reason] {
            if (alive.lock() && writeFailed_)
                writeFailed_(reason);
        });
    });
    return logger;
}

std::optional<SecureData> QVTSessionLogging::logPasswordBytes()
{
    return QVTLogUploader::logPasswordBytes();
}

void QVTSessionLogging::initializeTemporaryLogger()
{
    auto manager = std::make_shared<QVTLogFileManager>();
    noteEarlierRunsLogFiles(*manager);
    std::optional<SecureData> password = QVTSecretVault::builtInLogPassword();
    myLogger_ = newLogger(manager, password);
    myLoggerWroteForExam_ = false;
    wipe(password);
    DDLog::addLogger(myLogger_);
    setFileLogger_(myLogger_);
    DDLogInfo("---------- STARTING UP QVT - INITIALIZE SETTINGS -------------");
    DDLogInfo("(log after start up is finished may continue in another file, according to current settings)");
    logStartBanner();
}

void QVTSessionLogging::initializeLogger()
{
    auto& store = QVTEncryptedUserDefaults::standardUserDefaults();
    if (!store.secureBoolForKey(prefixKey("enableLogging"))) {
        if (myLogger_)
            DDLog::removeLogger(myLogger_);
        setFileLogger_(nullptr);
        return;
    }
    auto manager = std::make_shared<QVTLogFileManager>(configuredLogFolder());
    std::optional<SecureData> password = logPasswordBytes();
    bool keep = myLogger_ && isRegistered(myLogger_) && myLogger_->isArmed()
        && standardizedPath(myLogger_->logFileManager()->logsDirectory()) == standardizedPath(manager->logsDirectory())
        && password && myLogger_->isKeyedWithPasswordBytes(bytesOf(password));
    const bool forExam = store.userDefaultsPrivate();
    if (keep) {
        myLoggerWroteForExam_ = myLoggerWroteForExam_ || forExam;
    } else {
        noteEarlierRunsLogFiles(*manager);
        std::shared_ptr<QVTProtectedFileLogger> previous = myLogger_;
        const bool previousWroteForExam = myLoggerWroteForExam_;
        // Its last lines are in its file before another logger takes the file.
        if (previous)
            QVTProtectedFileLogger::removeFromDDLogAndWait(previous);
        myLogger_ = newLogger(manager, password);
        myLoggerWroteForExam_ = forExam;
        DDLog::addLogger(myLogger_);
        if (previous) {
            addLossOf(*previous);
            if (!previousWroteForExam)
                takeOverRunsLogFilesOf(*previous);
        }
    }
    setFileLogger_(myLogger_);
    std::string folder = myLogger_->logFileManager()->logsDirectory();
    std::vector<std::string> paths = sortedLogFilePaths();
    QVTProtectedFileLogger::protectReadableLogFilesInDirectory(
        folder, paths.empty() ? std::string() : paths.front(), bytesOf(password));
    wipe(password);
    DDLogInfo("---------- INITIALIZING QVT - STARTING SESSION -------------");
    logStartBanner();
}

void QVTSessionLogging::takeOverRunsLogFilesOf(const QVTProtectedFileLogger& previous)
{
    if (!myLogger_->isArmed())
        return;
    const std::string folder = myLogger_->logFileManager()->logsDirectory();
    std::optional<std::string> intoFolder;
    if (standardizedPath(previous.logFileManager()->logsDirectory()) != standardizedPath(folder))
        intoFolder = folder;
    for (const std::string& path : previous.logFileManager()->sortedLogFilePaths()) {
        if (!earlierRunsLogFiles_.contains(path))
            (void)myLogger_->rekeyLogFileOf(previous, path, intoFolder);
    }
}

void QVTSessionLogging::addLossOf(const QVTProtectedFileLogger& logger)
{
    addLoss(replacedLoggersLoss_, logger.writeLoss());
}

QVTProtectedFileLogger::WriteLoss QVTSessionLogging::writeLoss() const
{
    QVTProtectedFileLogger::WriteLoss total = replacedLoggersLoss_;
    if (myLogger_)
        addLoss(total, myLogger_->writeLoss());
    return total;
}

void QVTSessionLogging::logStartBanner()
{
    MyGlobals& globals = MyGlobals::sharedMyGlobals();
    auto info = [&globals](const char* key) { return globals.infoValueForKey(key).value_or(""); };
    DDLogInfo("%s Version %s (Build %s)", info("CFBundleDisplayName").c_str(), info("CFBundleShortVersionString").c_str(),
        info("CFBundleVersion").c_str());
    DDLogInfo("Bundle ID: %s, executable: %s", info("CFBundleIdentifier").c_str(), info("CFBundleExecutable").c_str());
    DDLogInfo("Local hostname: %s", facts_.hostName().c_str());
    DDLogInfo("Computer name: %s", facts_.computerName().c_str());
    UserFacts user = facts_.currentUser();
    DDLogInfo("User name: %s", user.name.c_str());
    DDLogInfo("Full user name: %s", user.fullName.c_str());
}

std::vector<std::string> QVTSessionLogging::sortedLogFilePaths() const
{
    if (!myLogger_)
        return {};
    return myLogger_->logFileManager()->sortedLogFilePaths();
}

std::optional<std::string> QVTSessionLogging::newestLogFilePath() const
{
    std::vector<std::string> paths = sortedLogFilePaths();
    if (paths.empty())
        return std::nullopt;
    return paths.front();
}

void QVTSessionLogging::uploadLogsFromPreviousSessions()
{
    std::vector<std::string> paths = sortedLogFilePaths();
    if (paths.empty())
        return;
    QVTLogUploader::uploadLogsFromPreviousSessions(paths, paths.front());
    QVTLogUploader::writeSessionMetaForLogFile(paths.front());
}

void QVTSessionLogging::uploadCurrentSessionLog()
{
    std::optional<std::string> newest = newestLogFilePath();
    if (!newest)
        return;
    DDLog::flushLog();
    (void)QVTLogUploader::uploadCurrentLogBeforeTerminating(*newest, currentLogUploadTimeout());
}

void QVTSessionLogging::setCurrentLogUploadTimeoutForTesting(std::optional<double> seconds)
{
    gCurrentLogUploadTimeoutForTesting.store(seconds.value_or(0));
}

void QVTSessionLogging::sealLogFolder()
{
    if (!myLogger_)
        return;
    std::string folder = myLogger_->logFileManager()->logsDirectory();
    if (folder.empty())
        return;
    DDLog::flushLog();
    QVTProtectedFileLogger::removeFromDDLogAndWait(myLogger_);
    setFileLogger_(nullptr);
    std::optional<SecureData> password = logPasswordBytes();
    // The logs that still mark an exam as interrupted stay unsealed, for the
    // next start of that exam.
    // Those of this run are sealed as always: an exam it interrupted stays
    // on the list of the store.
    std::vector<std::pair<std::string, std::string>> logs = readableLogs(bytesOf(password));
    std::vector<std::string> texts;
    for (const auto& [path, text] : logs)
        texts.push_back(text);
    const std::set<std::string> open = QVTInterruptedExamMarks::openExams(texts);
    std::set<std::string> kept;
    for (const auto& [path, text] : logs) {
        if (earlierRunsLogFiles_.contains(path) && QVTInterruptedExamMarks::marksOneOf(text, open))
            kept.insert(folder + "/" + files::fileNameOf(path));
    }
    if (!kept.empty())
        DDLogWarn("%zu log file(s) mark an exam as interrupted: they stay unsealed until it ends properly", kept.size());
    QVTProtectedFileLogger::sealLogFolderOnce(folder, bytesOf(password), kept, lossReport(writeLoss()));
    wipe(password);
}

void QVTSessionLogging::noteEarlierRunsLogFiles(DDLogFileManager& manager)
{
    const std::string folder = manager.logsDirectory();
    if (!notedFolders_.insert(folder).second)
        return;
    for (const std::string& path : manager.sortedLogFilePaths())
        earlierRunsLogFiles_.insert(path);
}

std::vector<std::pair<std::string, std::string>> QVTSessionLogging::readableLogs(std::span<const uint8_t> password) const
{
    std::vector<std::pair<std::string, std::string>> logs;
    if (password.empty())
        return logs;
    std::vector<std::string> paths = sortedLogFilePaths();
    // Oldest first: a later mark of the same exam replaces an earlier one.
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
        if (std::optional<std::string> text = QVTLogProtector::decryptedTextForLogFileAtPath(*path, password, nullptr))
            logs.emplace_back(*path, std::move(*text));
    }
    return logs;
}

bool QVTSessionLogging::logsMarkExamAsInterrupted(const std::string& startURL) const
{
    DDLog::flushLog();
    std::optional<SecureData> password = logPasswordBytes();
    std::vector<std::string> texts;
    for (auto& [path, text] : readableLogs(bytesOf(password)))
        texts.push_back(std::move(text));
    wipe(password);
    return QVTInterruptedExamMarks::openExams(texts).contains(QVTInterruptedExamMarks::examDigest(startURL));
}

}
