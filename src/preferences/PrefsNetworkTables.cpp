#include "preferences/PrefsNetworkTables.h"

#include "platform/runtime/Runtime.h"
#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "preferences/PrefsNetworkViewController.h"
#include "preferences/QVTUIUserDefaultsController.h"

#include <algorithm>

namespace lorvane {

namespace {

constexpr double kCellHeight = 24;
constexpr double kLineHeight = 26;
constexpr double kLeft = 20;
constexpr double kWidth = 580;

const std::string kTables[] = { std::string(PrefsNetworkViewController::kFilterTableOutlet),
    std::string(PrefsNetworkViewController::kCertificatesOutlet),
    std::string(PrefsNetworkViewController::kAdvancedCertificatesOutlet), "proxiesTable" };

// Takes every widget of a table's place out, keeping its title.
void clear(View& place, const std::string& outlet)
{
    while (!place.subviews().empty() && place.subviews().back()->identifier() != outlet + "#title")
        (void)place.subviews().back()->removeFromSuperview();
}

// The bottom of the line `line` (0 is the first below the title).
double lineY(const View& place, size_t line)
{
    return place.frame().size.height - kLineHeight * static_cast<double>(line + 2);
}

std::string stringOf(const Value& record, std::string_view key)
{
    const Value* value = record.isDictionary() ? record.find(key) : nullptr;
    return value && value->isString() ? value->asString() : std::string();
}

}

PrefsNetworkTables::PrefsNetworkTables(PrefsNetworkViewController& pane, View& container)
    : pane_(pane)
    , container_(container)
    , alive_(std::make_shared<PrefsNetworkTables*>(this))
{
    for (const std::string& outlet : kTables)
        redraw(outlet);
}

PrefsNetworkTables::~PrefsNetworkTables() = default;

void PrefsNetworkTables::controlChanged(const std::string& outlet)
{
    if (std::find(std::begin(kTables), std::end(kTables), outlet) == std::end(kTables))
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
    View* place = container_.findView(outlet + "#row");
    if (!place)
        return;
    clear(*place, outlet);
    if (outlet == PrefsNetworkViewController::kFilterTableOutlet)
        drawRules(*place);
    else if (outlet == PrefsNetworkViewController::kCertificatesOutlet)
        drawCertificates(*place);
    else if (outlet == PrefsNetworkViewController::kAdvancedCertificatesOutlet)
        drawAdvancedCertificates(*place);
    else
        drawProxies(*place);
}

void PrefsNetworkTables::drawRules(View& place)
{
    PrefsNetworkViewController* pane = &pane_;
    const Value::Array rules = pane_.filterArrayController().arrangedObjects();
    const std::vector<size_t>& selection = pane_.filterArrayController().selectionIndexes();
    // The window of rows shown keeps the selected rule in sight.
    size_t first = 0;
    if (!selection.empty() && selection.front() >= kVisibleRules)
        first = selection.front() + 1 - kVisibleRules;
    for (size_t line = 0; line < kVisibleRules && first + line < rules.size(); ++line) {
        const size_t row = first + line;
        const Value& rule = rules[row];
        const std::string prefix = "rule/" + std::to_string(row) + "/";
        const double y = lineY(place, line);
        double x = kLeft;
        auto select = std::make_unique<Button>(prefix + "select", Rect(x, y, 34, kCellHeight), std::to_string(row + 1));
        select->setHighlighted(std::find(selection.begin(), selection.end(), row) != selection.end());
        select->setAction([pane, row] { pane->selectRule(row); });
        place.addSubview(std::move(select));
        x += 38;
        const Value* active = rule.isDictionary() ? rule.find("active") : nullptr;
        auto activeBox = std::make_unique<CheckBox>(prefix + "active", Rect(x, y, 24, kCellHeight), "");
        activeBox->setTicked(active && active->boolValue());
        CheckBox* activeRaw = activeBox.get();
        activeBox->setAction([pane, row, activeRaw] { (void)pane->setRuleValue(row, "active", Value(activeRaw->isTicked())); });
        place.addSubview(std::move(activeBox));
        x += 28;
        auto expression = std::make_unique<TextField>(prefix + "expression", Rect(x, y, 280, kCellHeight));
        expression->setStringValue(stringOf(rule, "expression"));
        TextField* expressionRaw = expression.get();
        expression->setEditingEndedAction([pane, row, expressionRaw] {
            (void)pane->setRuleValue(row, "expression", Value(std::string(expressionRaw->stringValue().view())));
        });
        place.addSubview(std::move(expression));
        x += 284;
        const Value* regex = rule.isDictionary() ? rule.find("regex") : nullptr;
        auto regexBox = std::make_unique<CheckBox>(prefix + "regex", Rect(x, y, 80, kCellHeight), "regex");
        regexBox->setTicked(regex && regex->boolValue());
        CheckBox* regexRaw = regexBox.get();
        regexBox->setAction([pane, row, regexRaw] { (void)pane->setRuleValue(row, "regex", Value(regexRaw->isTicked())); });
        place.addSubview(std::move(regexBox));
        x += 84;
        const Value* action = rule.isDictionary() ? rule.find("action") : nullptr;
        const int64_t chosen = action && action->isNumber() ? action->integerValue() : -1;
        const char* titles[] = { "block", "allow" };
        for (int64_t value = 0; value < 2; ++value) {
            auto button = std::make_unique<Button>(prefix + "action/" + std::to_string(value),
                Rect(x, y, 66, kCellHeight), titles[value]);
            button->setHighlighted(chosen == value);
            button->setAction([pane, row, value] { (void)pane->setRuleValue(row, "action", Value(value)); });
            place.addSubview(std::move(button));
            x += 70;
        }
    }
    if (rules.size() > kVisibleRules) {
        auto more = std::make_unique<Label>("rule/window", Rect(kLeft, 0, kWidth, 18));
        more->setStringValue("Rules " + std::to_string(first + 1) + " to "
            + std::to_string(std::min(rules.size(), first + kVisibleRules)) + " of " + std::to_string(rules.size()));
        place.addSubview(std::move(more));
    }
}

void PrefsNetworkTables::drawCertificates(View& place)
{
    PrefsNetworkViewController* pane = &pane_;
    RecordListController& controller = pane_.certificatesArrayController();
    const Value::Array entries = controller.arrangedObjects();
    const std::vector<std::string> types = QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController()
                                               .optionList("org_tarnwick_QVT_certificateTypes")
                                               .value_or(std::vector<std::string> {});
    const size_t lines = static_cast<size_t>(place.frame().size.height / kLineHeight) - 1;
    for (size_t row = 0; row < entries.size() && row < lines; ++row) {
        const Value* type = entries[row].isDictionary() ? entries[row].find("type") : nullptr;
        const int64_t index = type && type->isNumber() ? type->integerValue() : -1;
        std::string title = stringOf(entries[row], "name");
        title += " (" + (index >= 0 && static_cast<size_t>(index) < types.size() ? types[static_cast<size_t>(index)] : std::to_string(index)) + ")";
        auto button = std::make_unique<Button>("certificate/" + std::to_string(row),
            Rect(kLeft, lineY(place, row), kWidth, kCellHeight), title);
        const std::vector<size_t>& selection = controller.selectionIndexes();
        button->setHighlighted(std::find(selection.begin(), selection.end(), row) != selection.end());
        button->setAction([pane, row] { pane->selectCertificate(row); });
        place.addSubview(std::move(button));
    }
}

void PrefsNetworkTables::drawAdvancedCertificates(View& place)
{
    PrefsNetworkViewController* pane = &pane_;
    const size_t lines = static_cast<size_t>(place.frame().size.height / kLineHeight) - 1;
    const std::vector<KeychainCertificateEntry>& certificates = pane_.certificates();
    for (size_t row = 0; row < certificates.size() && row < lines; ++row) {
        auto button = std::make_unique<Button>("advancedCertificate/" + std::to_string(row),
            Rect(kLeft, lineY(place, row), kWidth, kCellHeight), certificates[row].name);
        button->setHighlighted(pane_.advancedCertificatesSelection() == row);
        button->setAction([pane, row] { pane->advancedCertificateSelected(row); });
        place.addSubview(std::move(button));
    }
}

void PrefsNetworkTables::drawProxies(View& place)
{
    PrefsNetworkViewController* pane = &pane_;
    const auto protocols = QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController().org_tarnwick_QVT_proxyProtocols();
    for (size_t row = 0; row < pane_.numberOfRowsInTableView() && row < protocols.size(); ++row) {
        auto box = std::make_unique<CheckBox>("proxy/" + std::to_string(row),
            Rect(kLeft, lineY(place, row), kWidth, kCellHeight), protocols[row].name);
        std::optional<Value> value = pane_.tableViewObjectValue("keyName", row);
        box->setTicked(value && value->boolValue());
        CheckBox* raw = box.get();
        box->setAction([pane, row, raw] { pane->tableViewSetObjectValue(Value(raw->isTicked()), "keyName", row); });
        place.addSubview(std::move(box));
    }
}

}
