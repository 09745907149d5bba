#include "preferences/PrefsNetworkViewController.h"

#include "browser/QVTURLFilter.h"
#include "logging/core/Log.h"
#include "platform/core/Base64.h"
#include "platform/crypto/X509Certificate.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Alert.h"
#include "preferences/PreferencesController.h"
#include "preferences/PrefsNetworkTables.h"
#include "preferences/QVTUIUserDefaultsController.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>

namespace lorvane {

namespace {

constexpr std::string_view kProxiesOutlet = "proxiesTable";
constexpr std::string_view kProxiesKey = "proxies";
constexpr std::string_view kExceptionsListKey = "ExceptionsList";
constexpr std::string_view kNone = "None";

QVTEncryptedUserDefaults& store() { return QVTEncryptedUserDefaults::standardUserDefaults(); }

// The characters each part field is trimmed of at both ends.
std::string_view trimSetOf(std::string_view field)
{
    if (field == "scheme")
        return " :/";
    if (field == "user" || field == "password")
        return " /:@";
    if (field == "host")
        return " :/@?#";
    if (field == "path")
        return " :/?#";
    return " /?#";
}

std::string trimmed(std::string_view text, std::string_view set)
{
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(set);
    return std::string(text.substr(first, last - first + 1));
}

std::string stringOf(const Value::Dictionary& record, std::string_view key)
{
    auto found = record.find(std::string(key));
    return found != record.end() && found->second.isString() ? found->second.asString() : std::string();
}

}

PrefsNetworkViewController::PrefsNetworkViewController(PreferencesController& preferencesController)
    : preferencesController_(preferencesController)
    , keychainManagerFactory_([] { return std::make_unique<QVTKeychainManager>(); })
    , alive_(std::make_shared<PrefsNetworkViewController*>(this))
{
    // The rules and their parts side by side, so that the pane fits a
    // laptop's screen.
    setColumnHeight(kColumnHeight);
    ControlState& tabs = addTabControl(Tab::All, "networkTabView", ControlKind::RadioGroup, "Show");
    tabs.items = { "URL Filter", "Certificates", "Proxies" };
    tabs.selectedIndex = 0;
    setAction("networkTabView", [this] { selectTab(control("networkTabView")->selectedIndex); });

    // URL filter.
    addTabControl(Tab::URLFilter, "URLFilterEnable", ControlKind::CheckBox, "Activate URL filtering");
    addBinding({ "URLFilterEnable", "URLFilterEnable", ControlKind::CheckBox, "", "" });
    setAction("URLFilterEnable", [this] { URLFilterEnableChanged(); });
    addTabControl(Tab::URLFilter, "URLFilterEnableContentFilterButton", ControlKind::CheckBox,
        "Filter also embedded content");
    addBinding({ "URLFilterEnableContentFilterButton", "URLFilterEnableContentFilter", ControlKind::CheckBox, "", "" });
    setAction("URLFilterEnableContentFilterButton", [this] { URLFilterEnableContentFilterChanged(); });
    addTabControl(Tab::URLFilter, "URLFilterMessageControl", ControlKind::RadioGroup, "Blocked URL shows").items
        = { "URL Blocked!", "\u2715" };
    addBinding({ "URLFilterMessageControl", "URLFilterMessage", ControlKind::RadioGroup, "", "" });
    addTabControl(Tab::URLFilter, "URLFilterLearningMode", ControlKind::CheckBox, "Teach allowed/blocked URLs");
    setAction("URLFilterLearningMode", [this] { setURLFilterLearningMode(control("URLFilterLearningMode")->state); });
    addTabControl(Tab::URLFilter, std::string(kFilterTableOutlet), ControlKind::Table, "Rules");
    addBinding({ std::string(kFilterTableOutlet), "URLFilterRules", ControlKind::Table, "", "" });
    addTabControl(Tab::URLFilter, "addExpression", ControlKind::Button, "Add Rule");
    setAction("addExpression", [this] { addExpression(); });
    addTabControl(Tab::URLFilter, "removeExpression", ControlKind::Button, "Remove Rule");
    setAction("removeExpression", [this] { removeExpression(); });
    addTabControl(Tab::URLFilter, "selectedExpression", ControlKind::TextField, "Expression");
    const char* partTitles[] = { "Scheme", "User", "Password", "Host", "Port", "Path", "Query", "Fragment" };
    for (size_t i = 0; i < std::size(kPartFields); ++i)
        addTabControl(Tab::URLFilter, std::string(kPartFields[i]), ControlKind::TextField, partTitles[i]).enabled = false;
    addTabControl(Tab::URLFilter, "clearIgnoreList", ControlKind::Button, "Clear Ignored URL List");
    setAction("clearIgnoreList", [this] { clearIgnoreList(); });

    // Certificates.
    addTabControl(Tab::Certificates, std::string(kCertificatesOutlet), ControlKind::Table, "Embedded certificates");
    addBinding({ std::string(kCertificatesOutlet), "embeddedCertificates", ControlKind::Table, "", "" });
    for (const char* outlet : { "chooseCertificate", "chooseCA", "chooseIdentity" }) {
        const std::string name = outlet;
        ControlState& popUp = addTabControl(Tab::Certificates, name, ControlKind::PopUpButton,
            name == "chooseCertificate" ? "Add TLS/SSL certificate"
                : name == "chooseCA"    ? "Add CA certificate"
                                        : "Add identity");
        popUp.items = { std::string(kNone) };
        popUp.selectedIndex = 0;
    }
    setAction("chooseCertificate", [this] { certificateSelected(); });
    setAction("chooseCA", [this] { CASelected(); });
    setAction("chooseIdentity", [this] { identitySelected(); });
    addTabControl(Tab::Certificates, "removeCertificate", ControlKind::Button, "Remove Certificate");
    setAction("removeCertificate", [this] { removeCertificate(); });
    addTabControl(Tab::Certificates, "showAdvancedCertificateSheet", ControlKind::Button, "Advanced...");
    setAction("showAdvancedCertificateSheet", [this] { showAdvancedCertificateSheet(); });
    ControlState& type = addTabControl(Tab::Certificates, "chooseEmbeddCertificateType", ControlKind::PopUpButton, "Embed as");
    type.items = QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController()
                     .optionList("org_tarnwick_QVT_SSLCertificateTypes")
                     .value_or(std::vector<std::string> {});
    type.selectedIndex = 0;
    setAction("chooseEmbeddCertificateType", [this] { embeddCertificateTypeChanged(); });
    addTabControl(Tab::Certificates, std::string(kAdvancedCertificatesOutlet), ControlKind::Table, "Key store");
    addTabControl(Tab::Certificates, "overrideCommonName", ControlKind::TextField, "Debug certificate name");
    addTabControl(Tab::Certificates, "embeddAdvancedCertificate", ControlKind::Button, "Embed");
    setAction("embeddAdvancedCertificate", [this] { embeddAdvancedCertificate(); });
    addTabControl(Tab::Certificates, "cancelAdvancedCertificateSheet", ControlKind::Button, "Cancel");
    setAction("cancelAdvancedCertificateSheet", [this] { cancelAdvancedCertificateSheet(); });

    // Proxies.
    addTabControl(Tab::Proxies, std::string(kProxiesOutlet), ControlKind::Table, "Proxies");
    addBinding({ std::string(kProxiesOutlet), std::string(kProxiesKey), ControlKind::Table, "", "" });
    addTabControl(Tab::Proxies, "proxyExceptionsList", ControlKind::TextField, "Bypass proxies for");

    showTabs();
    filterExpressionObservation_ = NotificationCenter::defaultCenter().addObserver(
        "filterExpressionAdded", nullptr,
        [this](const NotificationCenter::Notification& notification) { filterExpressionAdded(notification.userInfo); });
}

PrefsNetworkViewController::~PrefsNetworkViewController() { removeObservers(); }

void PrefsNetworkViewController::removeObservers() { filterExpressionObservation_ = {}; }

ControlState& PrefsNetworkViewController::addTabControl(Tab tab, std::string outlet, ControlKind kind, std::string title)
{
    tabs_.emplace_back(outlet, tab);
    return addControl(std::move(outlet), kind, std::move(title));
}

Size PrefsNetworkViewController::viewSize() const
{
    // Wide and tall enough for the largest tab with the sheet open, so that
    // switching tabs keeps the window's size.
    Size largest;
    for (Tab shown : { Tab::URLFilter, Tab::Certificates, Tab::Proxies }) {
        size_t columns = 0;
        double height = 0;
        (void)layoutOf(
            [&](const std::string& outlet) {
                auto found = std::find_if(tabs_.begin(), tabs_.end(), [&](const auto& entry) { return entry.first == outlet; });
                return found != tabs_.end() && (found->second == Tab::All || found->second == shown);
            },
            &columns, &height);
        const Size size = sizeOfLayout(columns, height);
        largest = Size { std::max(largest.width, size.width), std::max(largest.height, size.height) };
    }
    return largest;
}

void PrefsNetworkViewController::selectTab(int tab)
{
    if (tab < 0 || tab > 2)
        return;
    selectedTab_ = tab;
    if (control("networkTabView")->selectedIndex != tab)
        selectIndex("networkTabView", tab);
    showTabs();
}

void PrefsNetworkViewController::showTabs()
{
    static constexpr std::string_view kSheetOutlets[] = { "chooseEmbeddCertificateType", kAdvancedCertificatesOutlet,
        "overrideCommonName", "embeddAdvancedCertificate", "cancelAdvancedCertificateSheet" };
    for (const auto& [outlet, tab] : tabs_) {
        if (tab == Tab::All)
            continue;
        bool hidden = static_cast<int>(tab) != selectedTab_;
        if (std::find(std::begin(kSheetOutlets), std::end(kSheetOutlets), outlet) != std::end(kSheetOutlets))
            hidden = hidden || !sheetOpen_ || (outlet == "overrideCommonName" && !addingDebugCertificate());
        setHidden(outlet, hidden);
    }
}

void PrefsNetworkViewController::willBeDisplayed()
{
    PreferencesViewController::willBeDisplayed();
    // Control states only: showing the pane writes no setting.
    URLFilterEnableChanged();
    setState("URLFilterLearningMode", URLFilterLearningMode());
    showProxies();
    if (singleSelectedRule()) {
        showSelectedExpression();
        setPartsForExpression(control("selectedExpression")->text);
    }

    std::unique_ptr<QVTKeychainManager> manager = keychainManager();
    auto fillPopUp = [this](const std::string& outlet, const std::vector<std::string>& names) {
        ControlState& popUp = mutableControl(outlet);
        popUp.items = { std::string(kNone) };
        popUp.items.insert(popUp.items.end(), names.begin(), names.end());
        popUp.selectedIndex = 0;
        controlChanged(outlet);
    };
    if (!SSLCertificates_) {
        std::vector<std::string> names;
        SSLCertificates_.emplace();
        for (KeychainCertificateEntry& entry : manager->getCertificatesOfType(0)) {
            SSLCertificates_->push_back(entry.ref);
            names.push_back(entry.name);
        }
        fillPopUp("chooseCertificate", names);
    }
    if (!caCertificates_) {
        std::vector<std::string> names;
        caCertificates_.emplace();
        for (KeychainCertificateEntry& entry : manager->getCertificatesOfType(2)) {
            caCertificates_->push_back(entry.ref);
            names.push_back(entry.name);
        }
        fillPopUp("chooseCA", names);
    }
    if (!certificatesRead_) {
        certificates_ = manager->getCertificatesOfType(3);
        certificatesRead_ = true;
        controlChanged(std::string(kAdvancedCertificatesOutlet));
    }
    if (!identities_) {
        std::vector<std::string> names;
        identities_ = manager->getIdentitiesAndNames(&names);
        fillPopUp("chooseIdentity", names);
    }
}

std::unique_ptr<PaneCustomView> PrefsNetworkViewController::makeCustomView(View& container)
{
    return std::make_unique<PrefsNetworkTables>(*this, container);
}

std::unique_ptr<QVTKeychainManager> PrefsNetworkViewController::keychainManager() const { return keychainManagerFactory_(); }

void PrefsNetworkViewController::controlEdited(const std::string& outlet)
{
    if (std::find(std::begin(kPartFields), std::end(kPartFields), outlet) != std::end(kPartFields)) {
        updateExpressionFromParts();
    } else if (outlet == "selectedExpression") {
        const std::string text = control("selectedExpression")->text;
        if (std::optional<size_t> row = singleSelectedRule()) {
            (void)filterArrayController_.setValueForKey(*row, "expression", Value(text));
            controlChanged(std::string(kFilterTableOutlet));
        }
        selectedExpression(text);
    } else if (outlet == "proxyExceptionsList") {
        saveProxyExceptionsList(control("proxyExceptionsList")->text);
    }
}

// URL filter -------------------------------------------------------------

void PrefsNetworkViewController::URLFilterEnableChanged()
{
    const bool on = control("URLFilterEnable")->state;
    setEnabled("URLFilterEnableContentFilterButton", on);
    setEnabled("URLFilterMessageControl", on);
}

void PrefsNetworkViewController::URLFilterEnableContentFilterChanged()
{
    QVTURLFilter::sharedQVTURLFilter().setEnableContentFilter(control("URLFilterEnableContentFilterButton")->state);
}

bool PrefsNetworkViewController::URLFilterLearningMode() const { return QVTURLFilter::sharedQVTURLFilter().learningMode(); }

void PrefsNetworkViewController::setURLFilterLearningMode(bool learningMode)
{
    QVTURLFilter::sharedQVTURLFilter().setLearningMode(learningMode);
    if (control("URLFilterLearningMode")->state != learningMode)
        setState("URLFilterLearningMode", learningMode);
}

std::optional<size_t> PrefsNetworkViewController::singleSelectedRule() const
{
    const std::vector<size_t>& selection = filterArrayController_.selectionIndexes();
    if (selection.size() != 1)
        return std::nullopt;
    return selection.front();
}

void PrefsNetworkViewController::addExpression()
{
    const std::vector<size_t>& selection = filterArrayController_.selectionIndexes();
    const long before = selection.empty() ? -1 : static_cast<long>(selection.front());
    filterArrayController_.add();
    DDLogDebug("Selected before: %ld, selected now: %ld", before,
        static_cast<long>(filterArrayController_.selectionIndexes().size()));
    controlChanged(std::string(kFilterTableOutlet));
    tableViewSelectionDidChange();
}

void PrefsNetworkViewController::removeExpression()
{
    filterArrayController_.remove();
    controlChanged(std::string(kFilterTableOutlet));
    tableViewSelectionDidChange();
    if (!singleSelectedRule())
        rebuildFilterRules();
}

void PrefsNetworkViewController::clearIgnoreList()
{
    runAlert("Clear Ignored URL List",
        "The list containing ignore filter expressions has only an effect on the 'Teach allowed/blocked URLs' mode; "
        "loading ignored URLs/resources won't display a dialog anymore. They are blocked anyways, because all not "
        "allowed URLs are blocked by the URL filter. Do you want to clear the list now?",
        { "Cancel", "Clear" }, static_cast<int>(AlertStyle::Informational), [](bool second) {
            if (second)
                QVTURLFilter::sharedQVTURLFilter().clearIgnoreRuleList();
        });
}

void PrefsNetworkViewController::selectRule(std::optional<size_t> row)
{
    filterArrayController_.setSelectionIndexes(row ? std::vector<size_t> { *row } : std::vector<size_t> {});
    controlChanged(std::string(kFilterTableOutlet));
    tableViewSelectionDidChange();
}

bool PrefsNetworkViewController::setRuleValue(size_t row, const std::string& key, Value value)
{
    if (row >= filterArrayController_.count())
        return false;
    if (value.isString() && !acceptsText("URLFilterRules", value.asString())) {
        controlChanged(std::string(kFilterTableOutlet));
        return false;
    }
    if (singleSelectedRule() != row)
        selectRule(row);
    const bool regex = key == "regex";
    const bool state = value.boolValue();
    if (!filterArrayController_.setValueForKey(row, key, std::move(value)))
        return false;
    controlChanged(std::string(kFilterTableOutlet));
    if (regex) {
        regexChanged(state);
        return true;
    }
    showSelectedExpression();
    setPartsForExpression(control("selectedExpression")->text);
    return true;
}

void PrefsNetworkViewController::showSelectedExpression()
{
    std::string text;
    if (std::optional<size_t> row = singleSelectedRule()) {
        const Value::Array rules = filterArrayController_.arrangedObjects();
        if (*row < rules.size() && rules[*row].isDictionary())
            text = stringOf(rules[*row].asDictionary(), "expression");
    }
    if (control("selectedExpression")->text != text)
        setText("selectedExpression", text);
}

void PrefsNetworkViewController::tableViewSelectionDidChange()
{
    showSelectedExpression();
    if (!singleSelectedRule()) {
        // No rule to edit: the part fields show nothing and take nothing.
        for (std::string_view field : kPartFields) {
            setText(field, {});
            setEnabled(field, false);
        }
        return;
    }
    if (preferencesController_.preferencesAreOpen())
        setPartsForExpression(control("selectedExpression")->text);
}

void PrefsNetworkViewController::selectedExpression(const std::string& text) { setPartsForExpression(text); }

void PrefsNetworkViewController::regexChanged(bool state)
{
    if (state)
        setPartsForExpression(std::nullopt);
    else
        setPartsForExpression(control("selectedExpression")->text);
}

void PrefsNetworkViewController::setPartsForExpression(std::optional<std::string> expression)
{
    std::weak_ptr<PrefsNetworkViewController*> alive = alive_;
    Runtime::shared().mainQueue().async([alive, expression = std::move(expression)]() mutable {
        if (std::shared_ptr<PrefsNetworkViewController*> pane = alive.lock())
            (*pane)->applyParts(std::move(expression));
    });
}

void PrefsNetworkViewController::applyParts(std::optional<std::string> expression)
{
    std::optional<size_t> row = singleSelectedRule();
    const Value::Array rules = filterArrayController_.arrangedObjects();
    if (!row || *row >= rules.size() || !rules[*row].isDictionary())
        return;
    const Value* regex = rules[*row].find("regex");
    if (!regex || !regex->isNumber())
        return;
    if (regex->boolValue()) {
        // A regular expression has no parts: the fields are empty and
        // disabled, so that no wildcard text is written into it.
        for (std::string_view field : kPartFields) {
            setText(field, {});
            setEnabled(field, false);
        }
    } else {
        const QVTURLFilterExpression parts = QVTURLFilterExpression::filterExpressionWithString(expression.value_or(""));
        const std::optional<std::string>* values[]
            = { &parts.scheme(), &parts.user(), &parts.password(), &parts.host(), nullptr, &parts.path(), &parts.query(),
                  &parts.fragment() };
        for (size_t i = 0; i < std::size(kPartFields); ++i) {
            std::string text;
            if (kPartFields[i] == "port")
                text = parts.port() ? std::to_string(*parts.port()) : std::string();
            else if (kPartFields[i] == "path")
                text = trimmed(values[i]->value_or(""), "/");
            else
                text = values[i]->value_or("");
            setText(kPartFields[i], std::move(text));
            setEnabled(kPartFields[i], true);
        }
    }
    rebuildFilterRules();
}

QVTURLFilterExpression PrefsNetworkViewController::getExpressionFromParts() const
{
    auto part = [this](std::string_view field) { return trimmed(control(field)->text, trimSetOf(field)); };
    // The port's number as typed, leading blanks skipped; 0 for no number.
    const int64_t port = Value(trimmed(expressionPort(), " \t")).integerValue();
    std::string scheme = part("scheme");
    const std::string user = part("user");
    const std::string host = part("host");
    // Without a scheme, "host.test:8443" or "ann:pw@host.test" would read
    // back as the scheme "host.test" or "ann": "*" (any scheme) keeps the
    // rule's meaning.
    if (scheme.empty() && !host.empty() && (!user.empty() || (port >= 1 && port <= 65535)))
        scheme = "*";
    return QVTURLFilterExpression(std::move(scheme), user, part("password"), host, port, part("path"), part("query"),
        part("fragment"));
}

void PrefsNetworkViewController::updateExpressionFromParts()
{
    std::optional<size_t> row = singleSelectedRule();
    if (!row)
        return;
    const Value::Array rules = filterArrayController_.arrangedObjects();
    if (*row >= rules.size() || !rules[*row].isDictionary())
        return;
    if (const Value* regex = rules[*row].find("regex"); regex && regex->boolValue())
        return;
    const std::string text = getExpressionFromParts().string();
    (void)filterArrayController_.setValueForKey(*row, "expression", Value(text));
    controlChanged(std::string(kFilterTableOutlet));
    setText("selectedExpression", text);
    setPartsForExpression(text);
}

void PrefsNetworkViewController::rebuildFilterRules()
{
    if (std::optional<Error> error = QVTURLFilter::sharedQVTURLFilter().updateFilterRules())
        DDLogWarn("URL filter rules edited in the preferences do not compile: %s", error->summary().c_str());
}

void PrefsNetworkViewController::filterExpressionAdded(const Value& userInfo)
{
    if (!userInfo.isDictionary())
        return;
    filterArrayController_.addObject(userInfo.asDictionary());
    controlChanged(std::string(kFilterTableOutlet));
}

// Certificates -------------------------------------------------------------

void PrefsNetworkViewController::appendCertificate(Value::Dictionary entry)
{
    certificatesArrayController_.addObject(std::move(entry));
    controlChanged(std::string(kCertificatesOutlet));
}

void PrefsNetworkViewController::certificateSelected()
{
    certificateSelectedType(0);
    selectIndex("chooseCertificate", 0);
}

void PrefsNetworkViewController::certificateSelectedType(int64_t type)
{
    const ControlState& popUp = *control("chooseCertificate");
    const int index = popUp.selectedIndex;
    if (index < 1 || !SSLCertificates_ || static_cast<size_t>(index) > SSLCertificates_->size())
        return;
    const KeychainCertificateRef& certificate = (*SSLCertificates_)[static_cast<size_t>(index) - 1];
    std::optional<Data> data = certificate ? keychainManager()->getDataForCertificate(*certificate) : std::nullopt;
    if (!data || data->empty()) {
        // Nothing to embed: an entry without a certificate would only fail
        // on every exam client.
        runAlert("Exporting Certificate Failed",
            "The certificate could not be read from the key store, so it was not embedded. It might be corrupted.",
            { "OK" }, static_cast<int>(AlertStyle::Critical));
        return;
    }
    appendCertificate({ { "type", Value(type) }, { "name", Value(popUp.items[static_cast<size_t>(index)]) },
        { "certificateDataBase64", Value(base64::encode(*data)) } });
    conditionallyShowOSCertWarning(std::nullopt);
}

void PrefsNetworkViewController::CASelected()
{
    const ControlState& popUp = *control("chooseCA");
    const int index = popUp.selectedIndex;
    if (index >= 1 && caCertificates_ && static_cast<size_t>(index) <= caCertificates_->size()) {
        const KeychainCertificateRef& certificate = (*caCertificates_)[static_cast<size_t>(index) - 1];
        std::optional<Data> data = certificate ? keychainManager()->getDataForCertificate(*certificate) : std::nullopt;
        if (data && X509Certificate::parse(*data, nullptr)) {
            appendCertificate({ { "type", Value(int64_t(2)) }, { "name", Value(popUp.items[static_cast<size_t>(index)]) },
                { "certificateDataBase64", Value(base64::encode(*data)) } });
            conditionallyShowOSCertWarning(std::nullopt);
        }
    }
    selectIndex("chooseCA", 0);
}

void PrefsNetworkViewController::identitySelected()
{
    const ControlState& popUp = *control("chooseIdentity");
    const int index = popUp.selectedIndex;
    if (index >= 1 && identities_ && static_cast<size_t>(index) <= identities_->size()) {
        const KeychainIdentityRef& identity = (*identities_)[static_cast<size_t>(index) - 1];
        std::optional<Data> data = identity ? keychainManager()->getDataForIdentity(*identity) : std::nullopt;
        if (data && !data->empty()) {
            appendCertificate({ { "type", Value(int64_t(1)) }, { "name", Value(popUp.items[static_cast<size_t>(index)]) },
                { "certificateData", Value(std::move(*data)) } });
        } else {
            runAlert("Exporting Identity Failed",
                "The identity certificate might be corrupted or the associated private key was imported to the "
                "Keychain as 'non-exportable'. If the identity was embedded in a config file, open it here in "
                "Preferences. Then the private key will be added to the Keychain as 'exportable'.",
                { "OK" }, static_cast<int>(AlertStyle::Critical));
        }
    }
    selectIndex("chooseIdentity", 0);
}

void PrefsNetworkViewController::selectCertificate(std::optional<size_t> row)
{
    certificatesArrayController_.setSelectionIndexes(row ? std::vector<size_t> { *row } : std::vector<size_t> {});
    controlChanged(std::string(kCertificatesOutlet));
}

void PrefsNetworkViewController::removeCertificate()
{
    certificatesArrayController_.remove();
    controlChanged(std::string(kCertificatesOutlet));
}

void PrefsNetworkViewController::showAdvancedCertificateSheet()
{
    sheetOpen_ = true;
    showTabs();
    embeddCertificateTypeChanged();
    controlChanged(std::string(kAdvancedCertificatesOutlet));
}

void PrefsNetworkViewController::advancedCertificateSelected(std::optional<size_t> row)
{
    advancedSelection_ = row && *row < certificates_.size() ? row : std::nullopt;
    controlChanged(std::string(kAdvancedCertificatesOutlet));
    if (advancedSelection_ && addingDebugCertificate())
        setText("overrideCommonName", certificates_[*advancedSelection_].name);
}

void PrefsNetworkViewController::embeddCertificateTypeChanged()
{
    showTabs();
    if (addingDebugCertificate() && advancedSelection_)
        setText("overrideCommonName", certificates_[*advancedSelection_].name);
}

void PrefsNetworkViewController::embeddAdvancedCertificate()
{
    if (advancedSelection_) {
        const KeychainCertificateEntry& entry = certificates_[*advancedSelection_];
        const int chosen = std::max(control("chooseEmbeddCertificateType")->selectedIndex, 0);
        const int64_t type = chosen == 0 ? 0 : chosen + 1;
        std::string name = entry.name;
        if (type == 3 && !control("overrideCommonName")->text.empty())
            name = control("overrideCommonName")->text;
        std::optional<Data> data = entry.ref ? keychainManager()->getDataForCertificate(*entry.ref) : std::nullopt;
        if (data && !data->empty()) {
            appendCertificate({ { "type", Value(type) }, { "name", Value(std::move(name)) },
                { "certificateDataBase64", Value(base64::encode(*data)) } });
            conditionallyShowOSCertWarning(std::nullopt);
        } else {
            runAlert("Exporting Certificate Failed",
                "The certificate could not be read from the key store, so it was not embedded. It might be corrupted.",
                { "OK" }, static_cast<int>(AlertStyle::Critical));
        }
    }
    cancelAdvancedCertificateSheet();
}

void PrefsNetworkViewController::cancelAdvancedCertificateSheet()
{
    sheetOpen_ = false;
    showTabs();
}

void PrefsNetworkViewController::conditionallyShowOSCertWarning(std::optional<bool> controlState)
{
    if (preferencesController_.certOSWarningDisplayed() || (controlState && !*controlState))
        return;
    preferencesController_.setCertOSWarningDisplayed(true);
    runAlert("macOS Support Warning",
        "QVT only supports embedding TLS/SSL and CA certificates and using certificate pinning if running on macOS "
        "10.9 or later versions. If you want to make sure that embedded certificates and certificate pinning work on "
        "all exam clients, then you should enforce the minimum macOS version 10.9 in the Security pane.",
        { "OK" }, static_cast<int>(AlertStyle::Critical));
}

void PrefsNetworkViewController::runAlert(const std::string& message, const std::string& informative,
    std::vector<std::string> buttons, int style, std::function<void(bool second)> completion)
{
    preferencesController_.runPaneAlert(message, informative, std::move(buttons), static_cast<AlertStyle>(style),
        [completion = std::move(completion)](ModalResponse response) {
            if (completion)
                completion(response == kAlertSecondButtonReturn);
        });
}

// Proxies ------------------------------------------------------------------

Value::Dictionary PrefsNetworkViewController::proxies() const
{
    return store().secureDictionaryForKey(prefixKey(kProxiesKey)).value_or(Value::Dictionary {});
}

size_t PrefsNetworkViewController::numberOfRowsInTableView() const
{
    return QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController().org_tarnwick_QVT_proxyProtocols().size();
}

std::optional<Value> PrefsNetworkViewController::tableViewObjectValue(const std::string& column, size_t row) const
{
    const auto protocols = QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController().org_tarnwick_QVT_proxyProtocols();
    if (column != "keyName" || row >= protocols.size())
        return std::nullopt;
    const Value::Dictionary settings = proxies();
    auto found = settings.find(protocols[row].keyName);
    return found == settings.end() ? std::nullopt : std::optional<Value>(found->second);
}

void PrefsNetworkViewController::tableViewSetObjectValue(const Value& value, const std::string& column, size_t row)
{
    const auto protocols = QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController().org_tarnwick_QVT_proxyProtocols();
    if (column == "keyName" && row < protocols.size()) {
        Value::Dictionary settings = proxies();
        settings[protocols[row].keyName] = value;
        store().setSecureObject(Value(std::move(settings)), prefixKey(kProxiesKey));
    }
    controlChanged(std::string(kProxiesOutlet));
}

void PrefsNetworkViewController::saveProxyExceptionsList(const std::string& text)
{
    Value::Array hosts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string host = trimmed(std::string_view(text).substr(start, comma - start), " \t\n\r\v\f");
        if (!host.empty())
            hosts.push_back(Value(std::move(host)));
        start = comma + 1;
    }
    Value::Dictionary settings = proxies();
    settings[std::string(kExceptionsListKey)] = Value(std::move(hosts));
    store().setSecureObject(Value(std::move(settings)), prefixKey(kProxiesKey));
}

void PrefsNetworkViewController::showProxies()
{
    std::string text;
    const Value::Dictionary settings = proxies();
    if (auto found = settings.find(std::string(kExceptionsListKey)); found != settings.end() && found->second.isArray()) {
        for (const Value& host : found->second.asArray()) {
            if (host.isString())
                text += (text.empty() ? "" : ", ") + host.asString();
        }
    }
    setText("proxyExceptionsList", std::move(text));
    controlChanged(std::string(kProxiesOutlet));
}

}
