#pragma once

#include "browser/QVTURLFilterExpression.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Value.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/RecordListController.h"
#include "settings/QVTKeychainManagerDelegate.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class PreferencesController;
class QVTKeychainManager;

// The Network pane, on three tabs ("networkTabView"):
// - URL filter: the filter's switches, the rule table (URLFilterRules, one
//   rule record {active, expression, regex, action} a row, edited through a
//   QVTFilterArrayController), the selected rule's expression and its eight
//   parts edited apart, learning mode, clearing the ignore list. The part
//   fields are a view of the selected rule: they are empty and disabled
//   while it is a regular expression (a wildcard text never lands in a regex
//   rule) or while not exactly one rule is selected. After every rule edit
//   the URL filter rebuilds its lists (updateFilterRules, without the legacy
//   rule strings, which are written when a file is saved).
// - Certificates: embedded certificates (embeddedCertificates) added from the
//   key store: TLS/SSL (type 0), CA (2, only one that parses), identities
//   (1, as PKCS#12) and, on the advanced sheet, any certificate as TLS, CA or
//   debug certificate (3, optionally renamed). A certificate or identity the
//   key store cannot export is reported and adds nothing.
// - Proxies: the seven switches and the exceptions list of the proxies
//   dictionary.
//
// Splitting an expression into the part fields is queued on the main queue
// (Runtime::shared()), so it runs after the current event, in call order; a
// split queued by a pane that is gone meanwhile does nothing.
//
// Threads: main thread only. Lifetime: borrows its preferences controller,
// which owns it; observes "filterExpressionAdded" on the default
// notification centre until removeObservers() or its destruction.
class PrefsNetworkViewController final : public PreferencesViewController {
public:
    using KeychainManagerFactory = std::function<std::unique_ptr<QVTKeychainManager>()>;

    // The eight part fields, in the order of a URL.
    static constexpr std::string_view kPartFields[] = { "scheme", "user", "password", "host", "port", "path", "query",
        "fragment" };
    static constexpr std::string_view kFilterTableOutlet = "filterTableView";
    static constexpr std::string_view kCertificatesOutlet = "certificatesList";
    static constexpr std::string_view kAdvancedCertificatesOutlet = "advancedCertificatesList";

    explicit PrefsNetworkViewController(PreferencesController& preferencesController);
    ~PrefsNetworkViewController() override;

    std::string title() const override { return "Network"; }
    std::string identifier() const override { return "NetworkPane"; }
    std::string imageName() const override { return "NSImageNameNetwork"; }
    Size viewSize() const override;
    void willBeDisplayed() override;
    std::unique_ptr<PaneCustomView> makeCustomView(View& container) override;

    // The key store is read through a manager made by this factory (the
    // user's key store by default), one for each reading or export.
    void setKeychainManagerFactory(KeychainManagerFactory factory) { keychainManagerFactory_ = std::move(factory); }

    void removeObservers();

    // Tabs: 0 URL filter, 1 certificates, 2 proxies.
    void selectTab(int tab);

    // URL filter ---------------------------------------------------------
    QVTFilterArrayController& filterArrayController() { return filterArrayController_; }
    void URLFilterEnableChanged();
    void URLFilterEnableContentFilterChanged();
    bool URLFilterLearningMode() const;
    void setURLFilterLearningMode(bool learningMode);
    void addExpression();
    // Removes the selected rule (the row above it is selected then).
    void removeExpression();
    void clearIgnoreList();
    // The rule table: selecting a row (none: nullopt), and editing a cell,
    // which selects its row first as a click into it does.
    void selectRule(std::optional<size_t> row);
    bool setRuleValue(size_t row, const std::string& key, Value value);
    void tableViewSelectionDidChange();
    void selectedExpression(const std::string& text);
    void regexChanged(bool state);
    void updateExpressionFromParts();
    // Queues the split of `expression` (none: of nothing) into the part fields.
    void setPartsForExpression(std::optional<std::string> expression);
    QVTURLFilterExpression getExpressionFromParts() const;
    const std::string& expressionPort() const { return control("port")->text; }
    void filterExpressionAdded(const Value& userInfo);

    // Certificates -------------------------------------------------------
    RecordListController& certificatesArrayController() { return certificatesArrayController_; }
    void certificateSelected();
    void certificateSelectedType(int64_t type);
    void CASelected();
    void identitySelected();
    void selectCertificate(std::optional<size_t> row);
    void removeCertificate();
    void showAdvancedCertificateSheet();
    bool advancedCertificateSheetOpen() const { return sheetOpen_; }
    const std::vector<KeychainCertificateEntry>& certificates() const { return certificates_; }
    std::optional<size_t> advancedCertificatesSelection() const { return advancedSelection_; }
    void advancedCertificateSelected(std::optional<size_t> row);
    void embeddCertificateTypeChanged();
    bool addingDebugCertificate() const { return control("chooseEmbeddCertificateType")->selectedIndex == 2; }
    void embeddAdvancedCertificate();
    void cancelAdvancedCertificateSheet();
    // With a control state (nullopt: no control): shows the warning about
    // embedded certificates once per program run.
    void conditionallyShowOSCertWarning(std::optional<bool> controlState);

    // Proxies ------------------------------------------------------------
    size_t numberOfRowsInTableView() const;
    std::optional<Value> tableViewObjectValue(const std::string& column, size_t row) const;
    void tableViewSetObjectValue(const Value& value, const std::string& column, size_t row);
    void saveProxyExceptionsList(const std::string& text);

protected:
    void controlEdited(const std::string& outlet) override;

private:
    enum class Tab { All = -1, URLFilter = 0, Certificates = 1, Proxies = 2 };

    ControlState& addTabControl(Tab tab, std::string outlet, ControlKind kind, std::string title = {});
    void showTabs();
    std::unique_ptr<QVTKeychainManager> keychainManager() const;
    std::optional<size_t> singleSelectedRule() const;
    void applyParts(std::optional<std::string> expression);
    void showSelectedExpression();
    void rebuildFilterRules();
    void appendCertificate(Value::Dictionary entry);
    void runAlert(const std::string& message, const std::string& informative, std::vector<std::string> buttons,
        int style, std::function<void(bool second)> completion = {});
    Value::Dictionary proxies() const;
    void showProxies();

    PreferencesController& preferencesController_;
    KeychainManagerFactory keychainManagerFactory_;
    QVTFilterArrayController filterArrayController_;
    RecordListController certificatesArrayController_ { "embeddedCertificates" };
    std::vector<std::pair<std::string, Tab>> tabs_;
    int selectedTab_ = 0;
    NotificationCenter::Observation filterExpressionObservation_;
    // Lives as long as the pane: queued splits hold it weakly.
    std::shared_ptr<PrefsNetworkViewController*> alive_;

    std::optional<std::vector<KeychainCertificateRef>> SSLCertificates_;
    std::optional<std::vector<KeychainCertificateRef>> caCertificates_;
    std::optional<std::vector<KeychainIdentityRef>> identities_;
    bool certificatesRead_ = false;
    std::vector<KeychainCertificateEntry> certificates_;
    bool sheetOpen_ = false;
    std::optional<size_t> advancedSelection_;
};

}
