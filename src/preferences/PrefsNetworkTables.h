#pragma once

#include "preferences/PreferencesViewController.h"

#include <memory>
#include <set>
#include <string>

namespace lorvane {

class PrefsNetworkViewController;
class TableView;
class View;

// The Network pane's tables, in the TableViews the binder made for its Table
// controls (each scrolls and keeps its selected row in view):
// - rules ("filterTableView"): a row per rule, columns "active" (check box),
//   "expression" (edited in place, taken when its edit ends), "regex" (check
//   box) and "action" ("block" or "allow"); a click selects the rule, every
//   edit goes to the pane's rule editing;
// - embedded certificates ("certificatesList"): name and type; a click
//   selects the entry;
// - the key store's certificates of the advanced sheet
//   ("advancedCertificatesList"): their names; a click selects one;
// - proxies ("proxiesTable"): a check box per protocol.
// A table is shown anew on the main queue after its model changed, never
// inside the action of one of its own cells.
//
// Threads: main thread only. Lifetime: borrows the pane and the container,
// which outlive it (the binder owns it).
class PrefsNetworkTables final : public PaneCustomView {
public:
    PrefsNetworkTables(PrefsNetworkViewController& pane, View& container);
    ~PrefsNetworkTables() override;

    void controlChanged(const std::string& outlet) override;
    bool showsTable(const std::string& outlet) const override;

private:
    void redraw(const std::string& outlet);
    void drawRules(TableView& table);
    void drawCertificates(TableView& table);
    void drawAdvancedCertificates(TableView& table);
    void drawProxies(TableView& table);

    PrefsNetworkViewController& pane_;
    View& container_;
    std::set<std::string> pending_;
    std::shared_ptr<PrefsNetworkTables*> alive_;
};

}
