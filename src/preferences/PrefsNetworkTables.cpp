#include "preferences/PrefsNetworkTables.h"

#include "platform/runtime/Runtime.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "preferences/PrefsNetworkViewController.h"
#include "preferences/QVTUIUserDefaultsController.h"

#include <algorithm>

namespace lorvane {

namespace {

const std::string kTables[] = { std::string(PrefsNetworkViewController::kFilterTableOutlet),
    std::string(PrefsNetworkViewController::kCertificatesOutlet),
    std::string(PrefsNetworkViewController::kAdvancedCertificatesOutlet), "proxiesTable" };

// The rule table's columns, by their place.
enum RuleColumn : size_t { kActive, kExpression, kRegex, kAction };
const char* const kRuleKeys[] = { "active", "expression", "regex", "action" };

std::string stringOf(const Value& record, std::string_view key)
{
    const Value* value = record.isDictionary() ? record.find(key) : nullptr;
    return value && value->isString() ? value->asString() : std::string();
}

bool boolOf(const Value& record, std::string_view key)
{
    const Value* value = record.isDictionary() ? record.find(key) : nullptr;
    return value && value->boolValue();
}

// The only row selected, else -1.
int singleRow(const std::vector<size_t>& selection)
{
    return selection.size() == 1 ? static_cast<int>(selection.front()) : -1;
}

// Sets what changed only: a table shown anew keeps its rows in view.
void show(TableView& table, std::vector<TableColumn> columns, std::vector<TableRow> rows, int selected)
{
    if (table.columns() != columns) {
        table.setColumns(std::move(columns));
        table.setHeaderVisible(true);
    }
    if (table.rows() != rows)
        table.setRows(std::move(rows));
    if (table.selectedRow() != selected)
        table.selectRow(selected);
}

}

PrefsNetworkTables::PrefsNetworkTables(PrefsNetworkViewController& pane, View& container)
    : pane_(pane)
    , container_(container)
    , alive_(std::make_shared<PrefsNetworkTables*>(this))
{
    PrefsNetworkViewController* paneRef = &pane_;
    if (auto* rules = container_.find<TableView>(PrefsNetworkViewController::kFilterTableOutlet)) {
        rules->setSelectionAction([paneRef, rules] { paneRef->selectRule(static_cast<size_t>(rules->selectedRow())); });
        rules->setCellAction([paneRef, rules](size_t row, size_t column) {
            const TableCell& cell = rules->rows()[row][column];
            Value value = column == kExpression ? Value(cell.text)
                : column == kAction             ? Value(int64_t(cell.choice))
                                                : Value(cell.ticked);
            (void)paneRef->setRuleValue(row, kRuleKeys[column], std::move(value));
        });
    }
    if (auto* certificates = container_.find<TableView>(PrefsNetworkViewController::kCertificatesOutlet)) {
        certificates->setSelectionAction(
            [paneRef, certificates] { paneRef->selectCertificate(static_cast<size_t>(certificates->selectedRow())); });
    }
    if (auto* advanced = container_.find<TableView>(PrefsNetworkViewController::kAdvancedCertificatesOutlet)) {
        advanced->setSelectionAction(
            [paneRef, advanced] { paneRef->advancedCertificateSelected(static_cast<size_t>(advanced->selectedRow())); });
    }
    if (auto* proxies = container_.find<TableView>("proxiesTable")) {
        proxies->setCellAction([paneRef, proxies](size_t row, size_t column) {
            paneRef->tableViewSetObjectValue(Value(proxies->rows()[row][column].ticked), "keyName", row);
        });
    }
    for (const std::string& outlet : kTables)
        redraw(outlet);
}

PrefsNetworkTables::~PrefsNetworkTables() = default;

bool PrefsNetworkTables::showsTable(const std::string& outlet) const
{
    return std::find(std::begin(kTables), std::end(kTables), outlet) != std::end(kTables);
}

void PrefsNetworkTables::controlChanged(const std::string& outlet)
{
    if (!showsTable(outlet))
        return;
    if (!pending_.insert(outlet).second)
        return;
    std::weak_ptr<PrefsNetworkTables*> alive = alive_;
    Runtime::shared().mainQueue().async([alive, outlet] {
        if (std::shared_ptr<PrefsNetworkTables*> tables = alive.lock()) {
            (*tables)->pending_.erase(outlet);
            (*tables)->redraw(outlet);
        }
    });
}

void PrefsNetworkTables::redraw(const std::string& outlet)
{
    auto* table = container_.find<TableView>(outlet);
    if (!table)
        return;
    if (outlet == PrefsNetworkViewController::kFilterTableOutlet)
        drawRules(*table);
    else if (outlet == PrefsNetworkViewController::kCertificatesOutlet)
        drawCertificates(*table);
    else if (outlet == PrefsNetworkViewController::kAdvancedCertificatesOutlet)
        drawAdvancedCertificates(*table);
    else
        drawProxies(*table);
}

void PrefsNetworkTables::drawRules(TableView& table)
{
    const std::vector<std::string> actions = QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController()
                                                 .optionList("org_tarnwick_QVT_URLFilterRuleActions")
                                                 .value_or(std::vector<std::string> {});
    std::vector<TableRow> rows;
    for (const Value& rule : pane_.filterArrayController().arrangedObjects()) {
        const Value* action = rule.isDictionary() ? rule.find("action") : nullptr;
        const int64_t chosen = action && action->isNumber() ? action->integerValue() : -1;
        rows.push_back({ TableCell { {}, boolOf(rule, "active") }, TableCell { stringOf(rule, "expression") },
            TableCell { {}, boolOf(rule, "regex") },
            TableCell { {}, false, chosen >= 0 && static_cast<size_t>(chosen) < actions.size() ? static_cast<int>(chosen) : -1 } });
    }
    show(table,
        { { "active", "Active", TableColumnKind::CheckBox, 56 },
            { "expression", "Expression", TableColumnKind::EditableText },
            { "regex", "Regex", TableColumnKind::CheckBox, 56 },
            { "action", "Action", TableColumnKind::PopUp, 90, actions } },
        std::move(rows), singleRow(pane_.filterArrayController().selectionIndexes()));
}

void PrefsNetworkTables::drawCertificates(TableView& table)
{
    RecordListController& controller = pane_.certificatesArrayController();
    const std::vector<std::string> types = QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController()
                                               .optionList("org_tarnwick_QVT_certificateTypes")
                                               .value_or(std::vector<std::string> {});
    std::vector<TableRow> rows;
    for (const Value& entry : controller.arrangedObjects()) {
        const Value* type = entry.isDictionary() ? entry.find("type") : nullptr;
        const int64_t index = type && type->isNumber() ? type->integerValue() : -1;
        rows.push_back({ TableCell { stringOf(entry, "name") },
            TableCell { index >= 0 && static_cast<size_t>(index) < types.size() ? types[static_cast<size_t>(index)]
                                                                                 : std::to_string(index) } });
    }
    show(table, { { "name", "Name" }, { "type", "Type", TableColumnKind::Text, 150 } }, std::move(rows),
        singleRow(controller.selectionIndexes()));
}

void PrefsNetworkTables::drawAdvancedCertificates(TableView& table)
{
    std::vector<TableRow> rows;
    for (const KeychainCertificateEntry& certificate : pane_.certificates())
        rows.push_back({ TableCell { certificate.name } });
    const std::optional<size_t> selected = pane_.advancedCertificatesSelection();
    show(table, { { "name", "Certificate" } }, std::move(rows), selected ? static_cast<int>(*selected) : -1);
}

void PrefsNetworkTables::drawProxies(TableView& table)
{
    const auto protocols = QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController().org_tarnwick_QVT_proxyProtocols();
    std::vector<TableRow> rows;
    for (size_t row = 0; row < pane_.numberOfRowsInTableView() && row < protocols.size(); ++row) {
        std::optional<Value> value = pane_.tableViewObjectValue("keyName", row);
        rows.push_back({ TableCell { protocols[row].name, value && value->boolValue() } });
    }
    show(table, { { "proxy", "Proxy", TableColumnKind::CheckBox } }, std::move(rows), table.selectedRow());
}

}
