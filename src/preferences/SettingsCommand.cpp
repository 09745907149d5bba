#include "preferences/SettingsCommand.h"

#include "browser/QVTURLFilterRegexExpression.h"
#include "global/MyGlobals.h"
#include "platform/core/Base64.h"
#include "platform/core/Files.h"
#include "platform/core/Json.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RegularExpression.h"
#include "platform/core/Terminal.h"
#include "platform/core/Value.h"
#include "platform/crypto/CertificateStatus.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Pkcs12.h"
#include "platform/crypto/X509Certificate.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/ui/DialogService.h"
#include "preferences/PreferencesController.h"
#include "preferences/PrefsConfigFileViewController.h"
#include "preferences/PrefsExamViewController.h"
#include "preferences/RecordListController.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTOSXKeychainManager.h"
#include "settings/QVTSettings.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/headless/HeadlessApplicationController.h"
#include "settings/headless/HeadlessBrowserServices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <utility>

namespace lorvane {

namespace {

// A step of the command line and its options.
struct Step {
    std::string verb;
    std::vector<std::string> operands;
    std::optional<std::string> passwordFile;
    bool passwordStdin = false;
    std::optional<std::string> identity;
    std::optional<int64_t> purpose;
    bool overwrite = false;
    // add-rule
    bool block = false;
    bool regex = false;
    bool inactive = false;
};

struct Usage {
    std::vector<Step> steps;
    std::map<std::string, std::string> answers;
    std::string problem;
};

size_t operandCount(const std::string& verb)
{
    if (verb == "open" || verb == "get" || verb == "save" || verb == "add-rule" || verb == "remove-rule"
        || verb == "import-identity" || verb == "import-certificate" || verb == "remove-identity"
        || verb == "remove-certificate")
        return 1;
    if (verb == "set" || verb == "add-process" || verb == "remove-process")
        return 2;
    if (verb == "keys" || verb == "configure-client" || verb == "list-identities" || verb == "list-certificates")
        return 0;
    return SIZE_MAX;
}

// Steps that take a password (with --password-file or --password-stdin).
bool takesPassword(const std::string& verb)
{
    return verb == "open" || verb == "save" || verb == "configure-client" || verb == "import-identity";
}

Usage parse(const std::vector<std::string>& arguments)
{
    Usage usage;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        auto value = [&](const char* option) -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                usage.problem = std::string(option) + " needs a value";
                return std::nullopt;
            }
            return arguments[++i];
        };
        if (argument == "--answer") {
            std::optional<std::string> text = value("--answer");
            if (!text)
                return usage;
            const size_t equals = text->rfind('=');
            if (equals == std::string::npos || equals == 0) {
                usage.problem = "--answer takes MESSAGE=BUTTON";
                return usage;
            }
            usage.answers[text->substr(0, equals)] = text->substr(equals + 1);
            continue;
        }
        if (argument.starts_with("--")) {
            if (usage.steps.empty()) {
                usage.problem = "the option " + argument + " belongs to a step";
                return usage;
            }
            Step& step = usage.steps.back();
            if (argument == "--password-file" && takesPassword(step.verb)) {
                if (!(step.passwordFile = value("--password-file")))
                    return usage;
            } else if (argument == "--password-stdin" && takesPassword(step.verb)) {
                step.passwordStdin = true;
            } else if (argument == "--identity" && step.verb == "save") {
                if (!(step.identity = value("--identity")))
                    return usage;
            } else if (argument == "--purpose" && step.verb == "save") {
                std::optional<std::string> purpose = value("--purpose");
                if (!purpose)
                    return usage;
                if (*purpose != "0" && *purpose != "1") {
                    usage.problem = "--purpose is 0 (starting an exam) or 1 (configuring a client)";
                    return usage;
                }
                step.purpose = *purpose == "1" ? 1 : 0;
            } else if (argument == "--overwrite" && step.verb == "save") {
                step.overwrite = true;
            } else if (argument == "--block" && step.verb == "add-rule") {
                step.block = true;
            } else if (argument == "--regex" && step.verb == "add-rule") {
                step.regex = true;
            } else if (argument == "--inactive" && step.verb == "add-rule") {
                step.inactive = true;
            } else {
                usage.problem = "unknown option " + argument + " for " + step.verb;
                return usage;
            }
            continue;
        }
        if (!usage.steps.empty() && usage.steps.back().operands.size() < operandCount(usage.steps.back().verb)) {
            usage.steps.back().operands.push_back(argument);
            continue;
        }
        if (operandCount(argument) == SIZE_MAX) {
            usage.problem = "unknown step '" + argument + "'";
            return usage;
        }
        Step step;
        step.verb = argument;
        usage.steps.push_back(std::move(step));
    }
    for (const Step& step : usage.steps) {
        if (step.operands.size() != operandCount(step.verb)) {
            usage.problem = step.verb + " takes " + std::to_string(operandCount(step.verb)) + " operand(s)";
            return usage;
        }
        if (step.passwordFile && step.passwordStdin) {
            usage.problem = "a password comes from a file or from standard input, not both";
            return usage;
        }
    }
    if (usage.steps.empty())
        usage.problem = "no step given";
    return usage;
}

// The alerts and password prompts of the logic, answered from the command
// line: a password dialog takes the step's password once (a second prompt,
// which follows a wrong one, is cancelled); an alert with a choice takes the
// answer given for its message, else it fails the command.
class CommandDialogs final : public DialogService {
public:
    CommandDialogs(std::map<std::string, std::string> answers, std::ostream& err)
        : answers_(std::move(answers))
        , err_(err)
    {
    }

    void setPassword(std::optional<SecureString> password) { password_ = std::move(password); }
    bool failed() const { return failed_; }
    void clearFailure() { failed_ = false; }

    Alert newAlert() override
    {
        Alert alert;
        alert.window = WindowHandle(++nextWindow_);
        return alert;
    }

    ModalResponse runModal(const Alert& alert) override
    {
        err_ << alert.messageText;
        if (!alert.informativeText.empty())
            err_ << ": " << alert.informativeText;
        err_ << "\n";
        if (alert.buttons.size() <= 1) {
            // Only informs; an alert about a failure fails the step too.
            if (alert.messageText.find("Failed") != std::string::npos)
                failed_ = true;
            return kAlertFirstButtonReturn;
        }
        auto answer = answers_.find(alert.messageText);
        if (answer != answers_.end()) {
            for (size_t i = 0; i < alert.buttons.size(); ++i) {
                if (alert.buttons[i] == answer->second)
                    return kAlertFirstButtonReturn + static_cast<ModalResponse>(i);
            }
        }
        err_ << "lorvane settings: this alert needs an answer: --answer '" << alert.messageText << "=BUTTON' (";
        for (size_t i = 0; i < alert.buttons.size(); ++i)
            err_ << (i ? ", " : "") << alert.buttons[i];
        err_ << ")\n";
        failed_ = true;
        // No button: whatever the alert offers is not chosen.
        return kModalResponseAbort;
    }

    ModalResponse runModalSheet(const Alert& alert, WindowHandle) override { return runModal(alert); }

    void beginSheet(const Alert& alert, WindowHandle, SheetCompletion completion) override { completion(runModal(alert)); }

    // The file the step names answers the next file dialog, as given (nullopt:
    // none). A dialog without one fails the step: files are named by the
    // command's own arguments.
    void chooseFile(std::optional<std::string> path) { chosenFile_ = std::move(path); }

    FileDialogResult runFileDialog(const FileDialog& dialog) override
    {
        if (chosenFile_)
            return std::exchange(chosenFile_, std::nullopt);
        err_ << "lorvane settings: a file dialog is asked (" << dialog.title << "): name the file on the command line\n";
        failed_ = true;
        return std::nullopt;
    }

    void beginFileDialog(const FileDialog& dialog, FileDialogCompletion completion) override
    {
        completion(runFileDialog(dialog));
    }

    PasswordDialogResult runPasswordDialog(const PasswordDialog& dialog) override
    {
        PasswordDialogResult result;
        if (!password_) {
            err_ << "lorvane settings: a password is asked (" << dialog.message.string()
                 << "): give it with --password-file or --password-stdin\n";
            failed_ = true;
            return result;
        }
        result.returnCode = kPasswordDialogOK;
        result.password = *password_;
        // Once only: a wrong password is not tried again.
        password_.reset();
        return result;
    }

    void presentError(const Error& error, WindowHandle) override
    {
        err_ << "lorvane settings: " << error.summary() << "\n";
        failed_ = true;
    }

private:
    std::map<std::string, std::string> answers_;
    std::ostream& err_;
    std::optional<SecureString> password_;
    std::optional<std::string> chosenFile_;
    bool failed_ = false;
    uint64_t nextWindow_ = 0;
};

std::string trailingNewlineRemoved(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The text of a setting: a string as it is, a number or Boolean as JSON,
// lists and dictionaries as JSON, data as Base64-free hexadecimal.
std::string textOf(const Value& value)
{
    if (value.isString())
        return value.asString();
    // Data and dates have no JSON text: their kind names them.
    return json::write(value).value_or("<" + std::string(value.kindName()) + ">");
}

std::optional<Value> valueFor(const Value& defaultValue, const std::string& text, std::string* problem)
{
    if (defaultValue.isString())
        return Value(text);
    if (defaultValue.isBoolean()) {
        if (text == "true" || text == "yes" || text == "1")
            return Value(true);
        if (text == "false" || text == "no" || text == "0")
            return Value(false);
        *problem = "a Boolean is true or false";
        return std::nullopt;
    }
    std::optional<Value> parsed = json::parse(text);
    if (!parsed) {
        *problem = "not a JSON value: " + text;
        return std::nullopt;
    }
    if (defaultValue.isInteger() && parsed->isInteger())
        return parsed;
    if (defaultValue.isReal() && parsed->isNumber() && !parsed->isBoolean())
        return Value(parsed->isReal() ? parsed->asReal() : static_cast<double>(parsed->asInteger()));
    if ((defaultValue.isArray() && parsed->isArray()) || (defaultValue.isDictionary() && parsed->isDictionary()))
        return parsed;
    *problem = std::string("the setting takes ") + std::string(plist::kindWithArticle(defaultValue));
    return std::nullopt;
}

// Key and certificate files are small; anything larger is neither.
constexpr size_t kMaxKeyFileLength = 1024 * 1024;

// The lists that "add-..." and "remove-..." edit, and how long any of them
// may grow (also through "set"): beyond that a list is refused whole.
constexpr size_t kMaxListEntries = 2000;
constexpr std::string_view kEditedLists[] = { "URLFilterRules", "prohibitedProcesses", "permittedProcesses" };

// Why a URL filter rule record would not work, or nullopt: an active rule's
// expression must compile as the filter compiles it.
std::optional<std::string> ruleProblem(const Value& record)
{
    if (!record.isDictionary())
        return "a rule is a dictionary";
    const Value* active = record.find("active");
    const Value* expression = record.find("expression");
    const Value* regex = record.find("regex");
    if (!active || !active->boolValue() || !expression || !expression->isString() || expression->asString().empty())
        return std::nullopt;
    Error error;
    if (regex && regex->boolValue()) {
        if (!RegularExpression::create(expression->asString(),
                RegularExpression::Options { .caseInsensitive = true, .anchorsMatchLines = true }, &error))
            return "the regular expression '" + expression->asString() + "' does not compile: " + error.summary();
        return std::nullopt;
    }
    Error partError;
    (void)QVTURLFilterRegexExpression::regexFilterExpressionWithString(expression->asString(), &partError);
    if (!partError.domain.empty())
        return "the expression '" + expression->asString() + "' does not compile: " + partError.summary();
    return std::nullopt;
}

class Session {
public:
    Session(Usage usage, std::istream& in, std::ostream& out, std::ostream& err)
        : usage_(std::move(usage))
        , in_(in)
        , out_(out)
        , err_(err)
        , dialogs_(usage_.answers, err)
    {
        store().setUserDefaultsPrivate(true);
        preferences_ = std::make_unique<PreferencesController>(PreferencesController::Neighbours {
            qvtController_, machine_.windowSystem(), machine_.application(), dialogs_, nullptr, center_,
            machine_.pasteboard() });
        forwarder_.target = preferences_.get();
        preferences_->initPreferencesWindow();
    }

    ~Session()
    {
        preferences_.reset();
    }

    int run()
    {
        for (const Step& step : usage_.steps) {
            dialogs_.clearFailure();
            if (!runStep(step) || dialogs_.failed()) {
                err_ << "lorvane settings: " << step.verb << " failed\n";
                return 1;
            }
        }
        return 0;
    }

private:
    static QVTEncryptedUserDefaults& store() { return QVTEncryptedUserDefaults::standardUserDefaults(); }

    std::optional<SecureString> password(const Step& step)
    {
        if (step.passwordStdin) {
            std::string line;
            std::getline(in_, line);
            return SecureString(trailingNewlineRemoved(std::move(line)));
        }
        if (step.passwordFile) {
            Error error;
            std::optional<Data> data = files::readFile(*step.passwordFile, 4096, &error);
            if (!data) {
                err_ << "lorvane settings: " << *step.passwordFile << ": " << error.summary() << "\n";
                return std::nullopt;
            }
            std::string text(data->begin(), data->end());
            SecureString secret(trailingNewlineRemoved(std::move(text)));
            return secret;
        }
        return std::nullopt;
    }

    bool runStep(const Step& step)
    {
        const bool wantsPassword = step.passwordFile || step.passwordStdin;
        std::optional<SecureString> secret = password(step);
        if (wantsPassword && !secret)
            return false;
        if (step.verb == "open")
            return open(step.operands[0], secret);
        if (step.verb == "get")
            return get(step.operands[0]);
        if (step.verb == "set")
            return set(step.operands[0], step.operands[1]);
        if (step.verb == "save")
            return save(step, secret);
        if (step.verb == "keys")
            return keys();
        if (step.verb == "add-rule")
            return addRule(step);
        if (step.verb == "remove-rule")
            return removeRule(step.operands[0]);
        if (step.verb == "add-process")
            return addProcess(step.operands[0], step.operands[1]);
        if (step.verb == "remove-process")
            return removeProcess(step.operands[0], step.operands[1]);
        if (step.verb == "import-identity")
            return importIdentity(step.operands[0], secret);
        if (step.verb == "import-certificate")
            return importCertificate(step.operands[0]);
        if (step.verb == "list-identities")
            return listIdentities();
        if (step.verb == "list-certificates")
            return listCertificates();
        if (step.verb == "remove-identity")
            return removeIdentity(step.operands[0]);
        if (step.verb == "remove-certificate")
            return removeCertificate(step.operands[0]);
        return configureClient(secret);
    }

    // The key store ------------------------------------------------------------------
    // Through the keychain facade, on the user's key store. After a change
    // the window's panes are built again, so that later steps (a save for
    // an identity) see the key store as it is now.

    std::optional<Data> readKeyFile(const std::string& path)
    {
        Error error;
        std::optional<Data> data = files::readFile(path, kMaxKeyFileLength, &error);
        if (!data)
            err_ << "lorvane settings: " << path << ": " << error.summary() << "\n";
        return data;
    }

    bool importIdentity(const std::string& path, std::optional<SecureString> secret)
    {
        std::optional<Data> data = readKeyFile(path);
        if (!data)
            return false;
        if (!secret) {
            Error error;
            secret = terminal::readPassword("Password of " + files::fileNameOf(path) + ": ", &error);
            if (!secret) {
                err_ << "lorvane settings: the password of " << path << " could not be asked on a terminal ("
                     << error.summary() << "): give it with --password-file or --password-stdin\n";
                return false;
            }
        }
        Error error;
        std::optional<pkcs12::Contents> identity = pkcs12::parse(*data, secret->view(), &error);
        if (!identity) {
            err_ << "lorvane settings: " << path << ": " << identityProblem(error) << "; the key store is unchanged\n";
            return false;
        }
        if (!QVTOSXKeychainManager::isUsableIdentity(*identity->certificate, *identity->privateKey)) {
            err_ << "lorvane settings: " << path
                 << ": settings files can be encrypted only for an RSA identity whose key may encrypt; the key store "
                    "is unchanged\n";
            return false;
        }
        QVTKeychainManager keychain;
        const Data& publicKeyHash = identity->certificate->publicKeyHash();
        if (isListedIdentity(keychain, hexString(publicKeyHash))) {
            err_ << "lorvane settings: the identity of " << path << " is in the key store already\n";
            return false;
        }
        // The key store takes identities under its own passphrase.
        std::optional<Data> stored = pkcs12::create(*identity->certificate, *identity->privateKey,
            QVTOSXKeychainManager::kIdentityPassphrase, identity->certificate->commonName().value_or(""), &error);
        if (!stored || !keychain.importIdentityFromData(*stored)) {
            err_ << "lorvane settings: the key store did not take the identity of " << path << "\n";
            return false;
        }
        preferences_->initPreferencesWindow();
        for (const auto& [hash, name] : identities(keychain)) {
            if (hash == hexString(publicKeyHash))
                out_ << "imported identity " << hash << " " << name << "\n";
        }
        return true;
    }

    static std::string identityProblem(const Error& error)
    {
        if (error.domain == kCertificateErrorDomain) {
            switch (static_cast<CertificateStatus>(error.code)) {
            case CertificateStatus::WrongPassphrase:
                return "wrong password";
            case CertificateStatus::DecodeError:
                return "not a PKCS#12 file";
            case CertificateStatus::MissingPrivateKey:
            case CertificateStatus::MissingCertificate:
            case CertificateStatus::KeyMismatch:
                return "no identity (a certificate with its private key) in it";
            default:
                break;
            }
        }
        return "not read: " + error.summary();
    }

    // The DER certificates of a file: the CERTIFICATE blocks of PEM text,
    // in order, or the bytes themselves; nullopt when any is no X.509
    // certificate.
    static std::optional<std::vector<std::shared_ptr<const X509Certificate>>> certificatesIn(const Data& data)
    {
        static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
        static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
        const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        std::vector<Data> ders;
        if (text.find("-----BEGIN ") == std::string_view::npos) {
            ders.push_back(data);
        } else {
            for (size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at)) {
                const size_t body = at + kBegin.size();
                const size_t end = text.find(kEnd, body);
                if (end == std::string_view::npos)
                    return std::nullopt;
                std::optional<Data> der = base64::decodeIgnoringWhitespace(text.substr(body, end - body));
                if (!der)
                    return std::nullopt;
                ders.push_back(std::move(*der));
                at = end + kEnd.size();
            }
        }
        std::vector<std::shared_ptr<const X509Certificate>> certificates;
        for (const Data& der : ders) {
            auto certificate = X509Certificate::parse(der, nullptr);
            if (!certificate)
                return std::nullopt;
            certificates.push_back(std::move(certificate));
        }
        if (certificates.empty())
            return std::nullopt;
        return certificates;
    }

    bool importCertificate(const std::string& path)
    {
        std::optional<Data> data = readKeyFile(path);
        if (!data)
            return false;
        std::optional<std::vector<std::shared_ptr<const X509Certificate>>> certificates = certificatesIn(*data);
        if (!certificates) {
            err_ << "lorvane settings: " << path
                 << ": not an X.509 certificate (PEM or DER); the key store is unchanged\n";
            return false;
        }
        QVTKeychainManager keychain;
        std::vector<std::string> stored;
        for (const KeychainCertificateEntry& entry : keychain.getCertificatesOfType(3)) {
            if (std::optional<Data> der = entry.ref ? keychain.getDataForCertificate(*entry.ref) : std::nullopt)
                stored.push_back(fingerprint(*der));
        }
        size_t imported = 0;
        for (const auto& certificate : *certificates) {
            const std::string print = fingerprint(certificate->der());
            const std::string name = certificate->commonName().value_or(print);
            if (std::find(stored.begin(), stored.end(), print) != stored.end()) {
                err_ << "lorvane settings: the certificate " << name << " is in the key store already\n";
                continue;
            }
            if (!keychain.importCertificateFromData(certificate->der())) {
                err_ << "lorvane settings: the key store did not take the certificate " << name << "\n";
                continue;
            }
            stored.push_back(print);
            out_ << "imported certificate " << print << " " << name << "\n";
            ++imported;
        }
        if (imported > 0)
            preferences_->initPreferencesWindow();
        return imported == certificates->size();
    }

    // The usable identities: the hexadecimal public-key hash and the name.
    static std::vector<std::pair<std::string, std::string>> identities(QVTKeychainManager& keychain)
    {
        std::vector<std::string> names;
        std::vector<KeychainIdentityRef> references = keychain.getIdentitiesAndNames(&names);
        std::vector<std::pair<std::string, std::string>> listed;
        for (size_t i = 0; i < references.size() && i < names.size(); ++i) {
            std::optional<Data> hash = keychain.getPublicKeyHashFromIdentity(*references[i]);
            listed.emplace_back(hash ? hexString(*hash) : std::string(), names[i]);
        }
        return listed;
    }

    bool listIdentities()
    {
        QVTKeychainManager keychain;
        for (const auto& [hash, name] : identities(keychain))
            out_ << hash << " " << name << "\n";
        return true;
    }

    static std::string fingerprint(const Data& der)
    {
        std::string text = hexString(sha1(der));
        std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
        return text;
    }

    struct ListedCertificate {
        KeychainCertificateRef reference;
        std::string fingerprint;
        std::string name;
        std::vector<std::string> uses;
        bool ofIdentity = false;
    };

    static bool isListedIdentity(QVTKeychainManager& keychain, const std::string& hash)
    {
        const auto listed = identities(keychain);
        return std::any_of(listed.begin(), listed.end(), [&](const auto& identity) { return identity.first == hash; });
    }

    static std::vector<ListedCertificate> certificates(QVTKeychainManager& keychain)
    {
        std::vector<ListedCertificate> listed;
        for (const KeychainCertificateEntry& entry : keychain.getCertificatesOfType(3)) {
            std::optional<Data> der = entry.ref ? keychain.getDataForCertificate(*entry.ref) : std::nullopt;
            auto certificate = der ? X509Certificate::parse(*der, nullptr) : nullptr;
            if (!certificate)
                continue;
            ListedCertificate item { entry.ref, fingerprint(*der), entry.name, {}, false };
            item.ofIdentity = isListedIdentity(keychain, hexString(certificate->publicKeyHash()));
            if (item.ofIdentity)
                item.uses.push_back("identity");
            if (certificate->allowsServerAuthentication())
                item.uses.push_back("TLS server");
            if (certificate->isCertificateAuthority())
                item.uses.push_back("CA");
            if (entry.isExpired.value_or(false))
                item.uses.push_back("expired");
            listed.push_back(std::move(item));
        }
        return listed;
    }

    bool listCertificates()
    {
        QVTKeychainManager keychain;
        for (const ListedCertificate& certificate : certificates(keychain)) {
            out_ << certificate.fingerprint << " " << certificate.name;
            for (size_t i = 0; i < certificate.uses.size(); ++i)
                out_ << (i ? ", " : " (") << certificate.uses[i];
            out_ << (certificate.uses.empty() ? "" : ")") << "\n";
        }
        return true;
    }

    static bool sameHex(const std::string& a, const std::string& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    }

    bool removeIdentity(const std::string& nameOrHash)
    {
        QVTKeychainManager keychain;
        std::vector<std::string> names;
        std::vector<KeychainIdentityRef> references = keychain.getIdentitiesAndNames(&names);
        std::vector<size_t> matching;
        for (size_t i = 0; i < references.size() && i < names.size(); ++i) {
            std::optional<Data> hash = keychain.getPublicKeyHashFromIdentity(*references[i]);
            if (names[i] == nameOrHash || (hash && sameHex(hexString(*hash), nameOrHash)))
                matching.push_back(i);
        }
        if (matching.size() != 1) {
            err_ << "lorvane settings: " << (matching.empty() ? "no identity named " : "several identities named ")
                 << nameOrHash << " (list-identities shows each with its public-key hash)\n";
            return false;
        }
        if (!keychain.removeIdentityFromKeychain(*references[matching.front()])) {
            err_ << "lorvane settings: the key store did not remove the identity " << nameOrHash << "\n";
            return false;
        }
        preferences_->initPreferencesWindow();
        out_ << "removed identity " << names[matching.front()] << "\n";
        return true;
    }

    bool removeCertificate(const std::string& nameOrFingerprint)
    {
        QVTKeychainManager keychain;
        std::vector<ListedCertificate> listed = certificates(keychain);
        std::erase_if(listed, [&](const ListedCertificate& certificate) {
            return certificate.name != nameOrFingerprint && !sameHex(certificate.fingerprint, nameOrFingerprint);
        });
        if (listed.size() != 1) {
            err_ << "lorvane settings: " << (listed.empty() ? "no certificate named " : "several certificates named ")
                 << nameOrFingerprint << " (list-certificates shows each with its SHA-1 fingerprint)\n";
            return false;
        }
        if (listed.front().ofIdentity) {
            err_ << "lorvane settings: " << nameOrFingerprint
                 << " is the certificate of an identity: remove-identity removes it with its private key\n";
            return false;
        }
        if (!keychain.removeCertificateFromKeychain(*listed.front().reference)) {
            err_ << "lorvane settings: the key store did not remove the certificate " << nameOrFingerprint << "\n";
            return false;
        }
        preferences_->initPreferencesWindow();
        out_ << "removed certificate " << listed.front().fingerprint << " " << listed.front().name << "\n";
        return true;
    }

    bool open(const std::string& path, const std::optional<SecureString>& secret)
    {
        dialogs_.setPassword(secret);
        preferences_->openQVTPrefsAtURL(path);
        dialogs_.setPassword(std::nullopt);
        return MyGlobals::sharedMyGlobals().currentConfigURL() == path && store().userDefaultsPrivate();
    }

    std::optional<Value> defaultOf(const std::string& key)
    {
        std::optional<Value::Dictionary> root = QVTSettings::sharedQVTSettings().getDefaultDictionaryForKey(
            QVTSettings::kRootSettings, QVTSettingsMode::Private);
        if (!root)
            return std::nullopt;
        auto found = root->find(key);
        if (found == root->end())
            return std::nullopt;
        return found->second;
    }

    bool get(const std::string& key)
    {
        if (!defaultOf(key)) {
            err_ << "lorvane settings: no setting named " << key << "\n";
            return false;
        }
        std::optional<Value> value = store().secureObjectForKey(prefixKey(key));
        if (!value)
            value = defaultOf(key);
        out_ << textOf(*value) << "\n";
        return true;
    }

    bool set(const std::string& key, const std::string& text)
    {
        std::optional<Value> defaultValue = defaultOf(key);
        if (!defaultValue) {
            err_ << "lorvane settings: no setting named " << key << "\n";
            return false;
        }
        std::string problem;
        std::optional<Value> value = valueFor(*defaultValue, text, &problem);
        std::string offending;
        if (value && !QVTCryptor::validateSettingsClasses({ { key, *value } }, QVTSettingsMode::Private, &offending))
            problem = "a value of the wrong kind at " + offending;
        if (problem.empty() && value)
            problem = textProblem(*value).value_or("");
        if (problem.empty() && value)
            problem = listProblem(key, *value).value_or("");
        if (!problem.empty()) {
            err_ << "lorvane settings: " << key << ": " << problem << "\n";
            return false;
        }
        store().setSecureObject(*value, prefixKey(key));
        return true;
    }

    // Why the value cannot be stored: text a settings file (an XML property
    // list) cannot hold, which would make the saved file unreadable; nullopt
    // when it can be.
    static std::optional<std::string> textProblem(const Value& value)
    {
        std::optional<plist::TextXmlCannotHold> found = plist::findTextXmlCannotHold(value);
        if (!found)
            return std::nullopt;
        return "the text" + (found->path.empty() ? std::string() : " at " + found->path) + " holds " + found->reason
            + ", which a settings file cannot hold";
    }

    // Why a new value of a list the command edits is refused, or nullopt.
    static std::optional<std::string> listProblem(std::string_view key, const Value& value)
    {
        if (std::find(std::begin(kEditedLists), std::end(kEditedLists), key) == std::end(kEditedLists)
            || !value.isArray())
            return std::nullopt;
        if (value.asArray().size() > kMaxListEntries) {
            return "a list of " + std::to_string(value.asArray().size()) + " entries; at most "
                + std::to_string(kMaxListEntries) + " are taken";
        }
        if (key != "URLFilterRules")
            return std::nullopt;
        for (size_t i = 0; i < value.asArray().size(); ++i) {
            if (std::optional<std::string> problem = ruleProblem(value.asArray()[i]))
                return "rule " + std::to_string(i) + ": " + *problem;
        }
        return std::nullopt;
    }

    // Stores `entries` as the list setting unless they are refused; the
    // settings stay as they were then.
    bool storeList(const std::string& key, Value::Array entries)
    {
        Value value(std::move(entries));
        std::string offending;
        std::optional<std::string> problem;
        if (!QVTCryptor::validateSettingsClasses({ { key, value } }, QVTSettingsMode::Private, &offending))
            problem = "a value of the wrong kind at " + offending;
        else if (!(problem = textProblem(value)))
            problem = listProblem(key, value);
        if (problem) {
            err_ << "lorvane settings: " << key << ": " << *problem << "\n";
            return false;
        }
        store().setSecureObject(std::move(value), prefixKey(key));
        return true;
    }

    static Value::Array listOf(const std::string& key)
    {
        return store().secureArrayForKey(prefixKey(key)).value_or(Value::Array {});
    }

    // An index counted from 0 that the list has; nullopt (with the reason
    // written) for anything else.
    std::optional<size_t> indexIn(const std::string& key, const std::string& text)
    {
        const size_t count = listOf(key).size();
        size_t index = 0;
        bool digits = !text.empty() && text.size() <= 9;
        for (char c : text) {
            digits = digits && c >= '0' && c <= '9';
            if (digits)
                index = index * 10 + static_cast<size_t>(c - '0');
        }
        if (!digits || index >= count) {
            err_ << "lorvane settings: " << key << " has no entry " << text << " (" << count
                 << (count == 1 ? " entry" : " entries") << ", counted from 0)\n";
            return std::nullopt;
        }
        return index;
    }

    bool addRule(const Step& step)
    {
        QVTFilterArrayController rules;
        Value::Array entries = rules.arrangedObjects();
        Value::Dictionary record = rules.newEntry();
        record["expression"] = Value(step.operands[0]);
        record["regex"] = Value(step.regex);
        record["action"] = Value(int64_t(step.block ? 0 : 1));
        record["active"] = Value(!step.inactive);
        entries.push_back(Value(std::move(record)));
        if (entries.size() > kMaxListEntries) {
            err_ << "lorvane settings: URLFilterRules holds " << kMaxListEntries << " rules already\n";
            return false;
        }
        return storeList("URLFilterRules", std::move(entries));
    }

    bool removeRule(const std::string& indexText)
    {
        std::optional<size_t> index = indexIn("URLFilterRules", indexText);
        if (!index)
            return false;
        QVTFilterArrayController rules;
        rules.setSelectionIndexes({ *index });
        rules.remove();
        return true;
    }

    static std::optional<std::string> processListKey(const std::string& which)
    {
        if (which == "prohibited")
            return "prohibitedProcesses";
        if (which == "permitted")
            return "permittedProcesses";
        return std::nullopt;
    }

    bool addProcess(const std::string& which, const std::string& text)
    {
        std::optional<std::string> key = processListKey(which);
        if (!key) {
            err_ << "lorvane settings: processes are prohibited or permitted, not " << which << "\n";
            return false;
        }
        Value::Dictionary entry = *key == "prohibitedProcesses"
            ? ProhibitedProcessesArrayController([] { }).newEntry()
            : PermittedProcessesArrayController().newEntry();
        if (text.starts_with('{')) {
            std::optional<Value> fields = json::parse(text);
            if (!fields || !fields->isDictionary()) {
                err_ << "lorvane settings: not a JSON object: " << text << "\n";
                return false;
            }
            for (const auto& [name, value] : fields->asDictionary()) {
                if (!entry.contains(name)) {
                    err_ << "lorvane settings: a process entry has no field " << name << "\n";
                    return false;
                }
                entry[name] = value;
            }
        } else {
            entry["executable"] = Value(text);
        }
        if (stringOf(entry, "executable").empty() && stringOf(entry, "identifier").empty()) {
            err_ << "lorvane settings: a process needs an executable or an identifier\n";
            return false;
        }
        Value::Array entries = listOf(*key);
        if (entries.size() >= kMaxListEntries) {
            err_ << "lorvane settings: " << *key << " holds " << kMaxListEntries << " entries already\n";
            return false;
        }
        entries.push_back(Value(std::move(entry)));
        return storeList(*key, std::move(entries));
    }

    bool removeProcess(const std::string& which, const std::string& indexText)
    {
        std::optional<std::string> key = processListKey(which);
        if (!key) {
            err_ << "lorvane settings: processes are prohibited or permitted, not " << which << "\n";
            return false;
        }
        std::optional<size_t> index = indexIn(*key, indexText);
        if (!index)
            return false;
        if (*key == "permittedProcesses") {
            PermittedProcessesArrayController processes;
            processes.setSelectionIndexes({ *index });
            processes.remove();
            return true;
        }
        bool refused = false;
        ProhibitedProcessesArrayController processes([&refused] { refused = true; });
        const size_t before = processes.count();
        processes.setSelectionIndexes({ *index });
        processes.remove();
        if (refused) {
            err_ << "lorvane settings: prohibited process " << *index
                 << " is a preset, which cannot be removed; it is switched off already\n";
            return false;
        }
        if (processes.count() == before)
            err_ << "lorvane settings: prohibited process " << *index << " is a preset: switched off, not removed\n";
        return true;
    }

    static std::string stringOf(const Value::Dictionary& entry, const std::string& key)
    {
        auto found = entry.find(key);
        return found != entry.end() && found->second.isString() ? found->second.asString() : std::string();
    }

    bool save(const Step& step, const std::optional<SecureString>& secret)
    {
        const std::string& path = step.operands[0];
        if (!step.overwrite && files::fileStatus(path, nullptr)) {
            err_ << "lorvane settings: " << path << " exists (--overwrite replaces it)\n";
            return false;
        }
        if (step.purpose)
            store().setSecureInteger(*step.purpose, prefixKey("qvtConfigPurpose"));
        PrefsConfigFileViewController* pane = preferences_->configFilePane();
        if (secret) {
            pane->resetSettingsPasswordFields();
            (void)pane->userSetText("settingsPasswordField", secret->view());
            (void)pane->userSetText("confirmSettingsPasswordField", secret->view());
        }
        if (step.identity && !pane->selectSettingsIdentityNamed(*step.identity)) {
            err_ << "lorvane settings: no identity named " << *step.identity << " in the key store\n";
            return false;
        }
        dialogs_.chooseFile(path.starts_with('/') ? path : currentFolder() + "/" + path);
        const bool saved = preferences_->savePrefsAs(true, true);
        dialogs_.chooseFile(std::nullopt);
        return saved;
    }

    bool keys()
    {
        PrefsExamViewController* pane = preferences_->examPane();
        pane->displayMessageOrReGenerateKey();
        out_ << "browserExamKey " << pane->control("examKeyTextField")->text << "\n";
        out_ << "configKey " << pane->control("configKeyTextField")->text << "\n";
        return true;
    }

    bool configureClient(const std::optional<SecureString>& secret)
    {
        QVTEncryptedUserDefaults& settings = store();
        settings.setUserDefaultsPrivate(false);
        const bool locked = settings.lockStoreForProcess();
        // The client settings as a start finds them (key, checksum), before
        // the edited settings replace them.
        if (locked)
            (void)settings.setQVTDefaults();
        settings.setUserDefaultsPrivate(true);
        if (!locked) {
            err_ << "lorvane settings: a running Lorvane holds the settings store; quit it to configure the client\n";
            return false;
        }
        dialogs_.setPassword(secret);
        preferences_->configureClient();
        dialogs_.setPassword(std::nullopt);
        return !settings.userDefaultsPrivate();
    }

    static std::string currentFolder()
    {
        const char* pwd = std::getenv("PWD");
        return pwd && pwd[0] == '/' ? std::string(pwd) : std::string("/");
    }

    Usage usage_;
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    VirtualRuntime runtime_;
    HeadlessMachine machine_ { runtime_ };
    CommandDialogs dialogs_;
    HeadlessBrowserServices browser_;
    PreferencesWindowForwarder forwarder_;
    HeadlessApplicationController qvtController_ { dialogs_, browser_, forwarder_ };
    NotificationCenter center_;
    std::unique_ptr<PreferencesController> preferences_;
};

}

int SettingsCommand::run(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err)
{
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        out << SettingsCommand::usage("lorvane");
        return 0;
    }
    Usage usage = parse(arguments);
    if (!usage.problem.empty()) {
        err << "lorvane settings: " << usage.problem << "\n" << SettingsCommand::usage("lorvane");
        return 2;
    }
    Session session(std::move(usage), in, out, err);
    return session.run();
}

std::string SettingsCommand::usage(const std::string& programName)
{
    const std::string p = "  " + programName + " settings";
    return "Usage: " + programName + " settings [--answer 'MESSAGE=BUTTON']... STEP...\n"
        + "Steps, run in order on exam settings in memory:\n"
        + "  open FILE [--password-file PATH | --password-stdin]\n"
        + "  get KEY\n"
        + "  set KEY VALUE\n"
        + "  save FILE [--purpose 0|1] [--password-file PATH | --password-stdin | --identity NAME] [--overwrite]\n"
        + "  keys\n"
        + "  add-rule EXPRESSION [--block] [--regex] [--inactive]   (a URL filter rule; allow unless --block)\n"
        + "  remove-rule INDEX\n"
        + "  add-process prohibited|permitted EXECUTABLE|JSON-OBJECT\n"
        + "  remove-process prohibited|permitted INDEX   (INDEX counts from 0, as get shows the list)\n"
        + "  configure-client [--password-file PATH | --password-stdin]\n"
        + "The key store (identities encrypt settings files for configuring clients, certificates are embedded):\n"
        + "  import-identity FILE.p12 [--password-file PATH | --password-stdin]   (else asked on the terminal)\n"
        + "  import-certificate FILE   (PEM or DER)\n"
        + "  list-identities           (public-key hash, name: the NAME of save --identity)\n"
        + "  list-certificates         (SHA-1 fingerprint, name, uses)\n"
        + "  remove-identity NAME|HASH\n"
        + "  remove-certificate NAME|FINGERPRINT\n"
        + "Example:\n" + p + " open exam.qvt --password-stdin set startURL https://exam.example/ \\\n"
        + "      save new.qvt --purpose 0 --password-file pw.txt keys\n";
}

}
