#include "app/QVTLockedViewController.h"

#include "logging/core/Log.h"
#include "platform/core/DateFormat.h"
#include "platform/runtime/Runtime.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTSettingsKeys.h"

#include <cmath>
#include <cstdio>

namespace lorvane {

namespace {

constexpr std::string_view kLogMagic = "LVLOG1";
constexpr char kPlainRun = 'P';
constexpr char kBoldRun = 'B';

QVTEncryptedUserDefaults& store() { return QVTEncryptedUserDefaults::standardUserDefaults(); }

Date now() { return Runtime::shared().wallNow(); }

Font boldFont() { return Font::boldSystem(); }

// Compares the typed password's digest with the stored one, ignoring the
// letter case of the hexadecimal digits, in time that does not depend on
// where they differ.
bool sameDigest(std::string_view typed, std::string_view stored)
{
    if (typed.size() != stored.size())
        return false;
    unsigned difference = 0;
    for (size_t i = 0; i < typed.size(); ++i) {
        auto lower = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
        difference |= static_cast<unsigned>(lower(typed[i]) ^ lower(stored[i]));
    }
    return difference == 0;
}

std::string durationText(const char* pattern, Date from, Date to)
{
    const auto seconds = static_cast<long>(std::floor(to.secondsSince1970 - from.secondsSince1970));
    const long clamped = seconds < 0 ? 0 : seconds;
    char text[160];
    std::snprintf(text, sizeof text, pattern, clamped / 60, clamped % 60);
    return text;
}

std::string entryStartURL(const Value& entry)
{
    const Value* url = entry.isDictionary() ? entry.find("startURL") : nullptr;
    return url && url->isString() ? url->asString() : std::string();
}

}

// Password -----------------------------------------------------------------------------------------------

void QVTLockedViewController::passwordEntered()
{
    if (closingLockdownWindowsInProgress_ || !uiDelegate_)
        return;
    const SecureString typed = uiDelegate_->lockedAlertPassword();
    const std::string hashedQuitPassword = store().secureStringForKey(prefixKey("hashedQuitPassword")).value_or("");
    if (!hashedQuitPassword.empty()) {
        std::string digest = QVTKeychainManager::generateSHAHashString(typed.view());
        const bool match = sameDigest(digest, hashedQuitPassword);
        secureZero(digest);
        if (!match) {
            DDLogError("Lockdown alert: Wrong quit/unlock password entered, asking to try again");
            appendErrorString("Wrong password entered!\n", now());
            uiDelegate_->setLockedAlertPassword("");
            uiDelegate_->setPasswordWrongLabelHidden(false);
            return;
        }
    }
    closingLockdownWindowsInProgress_ = true;
    uiDelegate_->setLockedAlertPassword("");
    uiDelegate_->setPasswordWrongLabelHidden(true);
    appendErrorString("Correct password entered\n", now());
    if (controllerDelegate_) {
        controllerDelegate_->setUnlockPasswordEntered(true);
        controllerDelegate_->correctPasswordEntered();
    }
}

void QVTLockedViewController::closeLockdownWindows()
{
    DDLogError("Lockdown alert: Correct password entered, closing lockdown windows");
    const Date resumed = now();
    Date locked = resumed;
    if (controllerDelegate_) {
        controllerDelegate_->setDidResumeExamTime(resumed);
        locked = controllerDelegate_->didLockQVTTime();
    }
    appendErrorString("Closing lockdown windows\n", resumed);
    const std::string duration
        = durationText("QVT was locked (exam interrupted) for %ld:%.2ld (minutes:seconds)", locked, resumed);
    if (uiDelegate_)
        uiDelegate_->lockdownWindowsWillClose();
    DDLogError("Lockdown alert: %s", duration.c_str());
    appendErrorString("  " + duration + "\n", std::nullopt);
    if (controllerDelegate_) {
        controllerDelegate_->closeLockdownWindows();
        controllerDelegate_->openInfoHUD(duration);
        controllerDelegate_->setQvtLocked(false);
    }
    closingLockdownWindowsInProgress_ = false;
}

// Lock log -----------------------------------------------------------------------------------------------

AttributedString QVTLockedViewController::errorStringWithString(std::string_view text, std::optional<Date> time) const
{
    AttributedString line;
    if (time)
        line.append(dateformat::format(*time, kTimeStampPattern, dateformat::TimeZone::Local) + "  ");
    line.append(std::string(text), boldFont());
    return line;
}

void QVTLockedViewController::appendErrorString(std::string_view text, std::optional<Date> time)
{
    AttributedString log;
    const bool persisted = quitPasswordSet();
    const std::string startURL = currentStartURL();
    Value::Array exams;
    if (persisted) {
        exams = lockedExams();
        if (std::optional<size_t> index = getIndexOfLockedExam(exams, startURL)) {
            const Value* stored = exams[*index].find("logString");
            if (stored && stored->isData())
                log = decodeLog(stored->asData()).value_or(AttributedString());
            exams.erase(exams.begin() + static_cast<std::ptrdiff_t>(*index));
        }
    } else if (uiDelegate_) {
        log = uiDelegate_->resignActiveLogString();
    }
    log.append(errorStringWithString(text, time));
    if (persisted) {
        exams.push_back(Value(Value::Dictionary { { "startURL", Value(startURL) }, { "logString", Value(encodeLog(log)) } }));
        store().setPersistedSecureObject(Value(std::move(exams)), kAdditionalResourcesKey);
    }
    if (uiDelegate_) {
        uiDelegate_->setResignActiveLogString(log);
        uiDelegate_->scrollToBottom();
    }
}

// Interrupted exams --------------------------------------------------------------------------------------

void QVTLockedViewController::addLockedExam(const std::string& startURL)
{
    if (store().secureIntegerForKey(prefixKey("browserWindowShowURL")) < 2)
        appendErrorString("Started exam\n", now());
    else
        appendErrorString("Started exam with URL " + startURL + "\n", now());
}

void QVTLockedViewController::removeLockedExam(const std::string& startURL)
{
    Value::Array exams = lockedExams();
    std::optional<size_t> index = getIndexOfLockedExam(exams, startURL);
    if (index)
        exams.erase(exams.begin() + static_cast<std::ptrdiff_t>(*index));
    store().setPersistedSecureObject(Value(std::move(exams)), kAdditionalResourcesKey);
    DDLogDebug("%s: Finished exam %s", __func__,
        store().secureIntegerForKey(prefixKey("browserWindowShowURL")) < 2 ? "" : startURL.c_str());
}

bool QVTLockedViewController::isStartingLockedExam()
{
    const Value::Array exams = lockedExams();
    const std::string startURL = currentStartURL();
    if (!getIndexOfLockedExam(exams, startURL))
        return false;
    const bool showURL = store().secureIntegerForKey(prefixKey("browserWindowShowURL")) > 1;
    std::string list;
    if (showURL) {
        for (const Value& entry : exams)
            list += (list.empty() ? "" : ", ") + entryStartURL(entry);
    }
    DDLogError("Attempting to start an exam %s which is on the list (%s) of previously interrupted and not properly "
               "finished exams.",
        showURL ? startURL.c_str() : "", list.c_str());
    return true;
}

std::optional<size_t> QVTLockedViewController::getIndexOfLockedExam(
    const Value::Array& lockedExams, const std::string& startURL)
{
    for (size_t i = 0; i < lockedExams.size(); ++i) {
        const Value* url = lockedExams[i].isDictionary() ? lockedExams[i].find("startURL") : nullptr;
        if (url && url->isString() && url->asString() == startURL)
            return i;
    }
    return std::nullopt;
}

Value::Array QVTLockedViewController::lockedExams()
{
    std::optional<Value> stored = store().persistedSecureObjectForKey(kAdditionalResourcesKey);
    Value::Array exams;
    if (!stored)
        return exams;
    if (!stored->isArray()) {
        DDLogError("The list of interrupted exams is not a list; it is ignored");
        return exams;
    }
    for (const Value& entry : stored->asArray()) {
        const Value* url = entry.isDictionary() ? entry.find("startURL") : nullptr;
        const Value* log = entry.isDictionary() ? entry.find("logString") : nullptr;
        if (!url || !url->isString() || (log && !log->isData())) {
            DDLogError("An entry of the list of interrupted exams is malformed; it is skipped");
            continue;
        }
        exams.push_back(entry);
    }
    return exams;
}

std::string QVTLockedViewController::currentStartURL()
{
    return store().secureStringForKey(prefixKey("startURL")).value_or("");
}

bool QVTLockedViewController::quitPasswordSet()
{
    return !store().secureStringForKey(prefixKey("hashedQuitPassword")).value_or("").empty();
}

// Log format -------------------------------------------------------------------------------------------------

Data QVTLockedViewController::encodeLog(const AttributedString& log)
{
    Data data(kLogMagic.begin(), kLogMagic.end());
    for (const TextRun& run : log.runs()) {
        data.push_back(static_cast<uint8_t>(run.font.weight == FontWeight::Bold ? kBoldRun : kPlainRun));
        const auto length = static_cast<uint32_t>(run.text.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            data.push_back(static_cast<uint8_t>(length >> shift));
        data.insert(data.end(), run.text.begin(), run.text.end());
    }
    return data;
}

std::optional<AttributedString> QVTLockedViewController::decodeLog(const Data& data)
{
    if (data.size() < kLogMagic.size() || !std::equal(kLogMagic.begin(), kLogMagic.end(), data.begin()))
        return std::nullopt;
    AttributedString log;
    size_t at = kLogMagic.size();
    while (at < data.size()) {
        const char style = static_cast<char>(data[at]);
        if ((style != kPlainRun && style != kBoldRun) || data.size() - at < 5)
            return std::nullopt;
        uint32_t length = 0;
        for (size_t i = 1; i <= 4; ++i)
            length = (length << 8) | data[at + i];
        at += 5;
        if (data.size() - at < length)
            return std::nullopt;
        std::string text(data.begin() + static_cast<std::ptrdiff_t>(at),
            data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        log.append(std::move(text), style == kBoldRun ? boldFont() : Font::system());
    }
    return log;
}

}
