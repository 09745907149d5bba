#pragma once

#include "preferences/PreferencesViewController.h"

#include <memory>
#include <set>
#include <string>

namespace lorvane {

class PrefsNetworkViewController;
class View;

// The Network pane's tables, drawn into the places its Table controls have
// in the binder's view, with the platform's widgets:
// - rules ("filterTableView"): a row per rule, at most kVisibleRules at once
//   (the window follows the selected rule): a button that selects the rule
//   ("rule/<i>/select"), check boxes "rule/<i>/active" and "rule/<i>/regex",
//   the expression field "rule/<i>/expression" (taken when its edit ends) and the
//   action buttons "rule/<i>/action/0" (block) and "rule/<i>/action/1"
//   (allow); every edit goes to the pane's rule editing;
// - embedded certificates ("certificatesList"): a button per entry
//   ("certificate/<i>") that selects it;
// - the key store's certificates of the advanced sheet
//   ("advancedCertificatesList"): a button per certificate
//   ("advancedCertificate/<i>") that selects it;
// - proxies ("proxiesTable"): a check box per protocol ("proxy/<i>").
// A table is redrawn on the main queue after its model changed, never
// inside the action of one of its own widgets.
//
// Threads: main thread only. Lifetime: borrows the pane and the container,
// which outlive it (the binder owns it).
class PrefsNetworkTables final : public PaneCustomView {
public:
    static constexpr size_t kVisibleRules = 7;

    PrefsNetworkTables(PrefsNetworkViewController& pane, View& container);
    ~PrefsNetworkTables() override;

    void controlChanged(const std::string& outlet) override;

private:
    void redraw(const std::string& outlet);
    void drawRules(View& place);
    void drawCertificates(View& place);
    void drawAdvancedCertificates(View& place);
    void drawProxies(View& place);

    PrefsNetworkViewController& pane_;
    View& container_;
    std::set<std::string> pending_;
    std::shared_ptr<PrefsNetworkTables*> alive_;
};

}
