#include "preferences/PrefsApplicationsViewController.h"

#include "preferences/PreferencesController.h"
#include "preferences/QVTUIUserDefaultsController.h"
#include "preferences/RecordListController.h"
#include "settings/QVTSettings.h"

#include <array>

namespace lorvane {

namespace {

constexpr std::string_view kOperatingSystems = "org_tarnwick_QVT_operatingSystems";

std::string stringIn(const Value::Dictionary& entry, const char* key)
{
    auto found = entry.find(key);
    return found != entry.end() && found->second.isString() ? found->second.asString() : std::string();
}

int64_t integerIn(const Value::Dictionary& entry, const char* key)
{
    auto found = entry.find(key);
    return found != entry.end() && found->second.isInteger() ? found->second.asInteger() : 0;
}

bool boolIn(const Value::Dictionary& entry, const char* key)
{
    auto found = entry.find(key);
    return found != entry.end() && found->second.isBoolean() && found->second.asBoolean();
}

// A process table and the controls that edit its selected entry.
struct ProcessTable {
    const char* table;
    const char* add;
    const char* remove;
    const char* active;
    const char* executable;
    const char* identifier;
    const char* os;
};

constexpr ProcessTable kTables[] = {
    { "permittedProcesses", "addPermittedProcess", "removePermittedProcess", "permittedProcessActive",
        "permittedProcessExecutable", "permittedProcessIdentifier", "permittedProcessOS" },
    { "prohibitedProcesses", "addProhibitedProcess", "removeProhibitedProcess", "prohibitedProcessActive",
        "prohibitedProcessExecutable", "prohibitedProcessIdentifier", "prohibitedProcessOS" },
};

// The columns of a process table's rows.
const std::vector<std::string> kProcessColumns = { "Executable", "Identifier", "System", "Active" };

// A row's texts after the executable: "us.zoom.xos", "Linux", "yes"; a
// system the list lacks shows its number.
std::vector<std::string> rowCells(const Value& value)
{
    if (!value.isDictionary())
        return { "", "", "" };
    const Value::Dictionary& entry = value.asDictionary();
    const int64_t os = integerIn(entry, "os");
    return { stringIn(entry, "identifier"),
        QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController().titleAtIndex(kOperatingSystems, os).value_or(
            std::to_string(os)),
        boolIn(entry, "active") ? "yes" : "no" };
}

}

PrefsApplicationsViewController::PrefsApplicationsViewController(PreferencesController& preferencesController)
    : preferencesController_(preferencesController)
    , prohibited_(std::make_unique<ProhibitedProcessesArrayController>([this] { showAlertCannotRemoveProcess(); }))
    , permitted_(std::make_unique<PermittedProcessesArrayController>())
{
    setColumnHeight(kColumnHeight);
    addControl("allowSwitchToApplicationsButton", ControlKind::CheckBox, "Allow switching to third party applications");
    addBinding({ "allowSwitchToApplicationsButton", "allowSwitchToApplications", ControlKind::CheckBox, "", "" });
    addBinding({ "allowSwitchToApplicationsButton", "enableMacOSAAC", ControlKind::CheckBox, "", "", true });
    setAction("allowSwitchToApplicationsButton", [this] { allowSwitchToApplicationsButton(); });
    addControl("allowFlashFullscreen", ControlKind::CheckBox, "Allow plug-ins to switch to full screen");
    addBinding({ "allowFlashFullscreen", "allowFlashFullscreen", ControlKind::CheckBox, "", "" });

    for (size_t index = 0; index < std::size(kTables); ++index) {
        const ProcessTable& table = kTables[index];
        ControlState& list
            = addControl(table.table, ControlKind::Table, index == 0 ? "Permitted processes" : "Prohibited processes");
        list.columns = kProcessColumns;
        // The system and whether it is active are short: the names get the room.
        list.columnWidths = { 0, 0, 64, 54 };
        addBinding({ table.table, table.table, ControlKind::Table, "", "", true });
        setAction(table.table, [this, index] {
            const int row = control(kTables[index].table)->selectedIndex;
            if (row >= 0)
                listOf(index).setSelectionIndexes({ static_cast<size_t>(row) });
            showProcesses(index);
        });
        addControl(table.add, ControlKind::Button, "Add");
        setAction(table.add, [this, index] {
            listOf(index).add();
            showProcesses(index);
        });
        addControl(table.remove, ControlKind::Button, "Remove");
        setAction(table.remove, [this, index] {
            listOf(index).remove();
            showProcesses(index);
        });
        addControl(table.active, ControlKind::CheckBox, "Active");
        addControl(table.executable, ControlKind::TextField, "Executable");
        addControl(table.identifier, ControlKind::TextField, "Identifier");
        addControl(table.os, ControlKind::PopUpButton, "System");
        setOptionList(table.os, kOperatingSystems);
    }
}

PrefsApplicationsViewController::~PrefsApplicationsViewController() = default;

void PrefsApplicationsViewController::willBeDisplayed()
{
    PreferencesViewController::willBeDisplayed();
    const bool aac = boolSetting("enableMacOSAAC");
    setEnabled("allowSwitchToApplicationsButton", !aac);
    setEnabled("allowFlashFullscreen", control("allowSwitchToApplicationsButton")->state && !aac);
    for (size_t table = 0; table < std::size(kTables); ++table)
        showProcesses(table);
}

void PrefsApplicationsViewController::allowSwitchToApplicationsButton()
{
    const bool on = control("allowSwitchToApplicationsButton")->state;
    setEnabled("allowFlashFullscreen", on);
    if (on) {
        preferencesController_.beginPaneAlert(std::string(kSecurityWarning),
            "This setting allows to switch to any application on the exam client computer. Use this option only when "
            "running QVT in a special user account managed by parental controls, with only QVT and the desired "
            "applications allowed.");
    }
}

void PrefsApplicationsViewController::showAlertCannotRemoveProcess()
{
    preferencesController_.beginPaneAlert(std::string(kCannotRemoveProcess),
        "This is a preset prohibited process, which cannot be removed. QVT automatically adds it to any configuration. "
        "You can deactivate this preset process or change its properties.");
}

std::optional<size_t> PrefsApplicationsViewController::tableFor(std::string_view outlet)
{
    for (size_t index = 0; index < std::size(kTables); ++index) {
        const ProcessTable& table = kTables[index];
        for (const char* name : { table.table, table.active, table.executable, table.identifier, table.os }) {
            if (outlet == name)
                return index;
        }
    }
    return std::nullopt;
}

RecordListController& PrefsApplicationsViewController::listOf(size_t table)
{
    return table == 0 ? static_cast<RecordListController&>(*permitted_) : *prohibited_;
}

void PrefsApplicationsViewController::selectProcesses(std::string_view outlet, std::vector<size_t> rows)
{
    const std::optional<size_t> table = tableFor(outlet);
    if (!table)
        return;
    listOf(*table).setSelectionIndexes(std::move(rows));
    showProcesses(*table);
}

void PrefsApplicationsViewController::showProcesses(size_t index)
{
    const ProcessTable& table = kTables[index];
    RecordListController& list = listOf(index);
    const Value::Array entries = list.arrangedObjects();
    std::vector<std::string> executables;
    std::vector<std::vector<std::string>> cells;
    executables.reserve(entries.size());
    cells.reserve(entries.size());
    for (const Value& entry : entries) {
        const std::string executable = entry.isDictionary() ? stringIn(entry.asDictionary(), "executable") : std::string();
        executables.push_back(executable.empty() ? std::string("-") : executable);
        cells.push_back(rowCells(entry));
    }
    setRows(table.table, std::move(executables), std::move(cells));
    const std::vector<size_t>& selection = list.selectionIndexes();
    selectIndex(table.table, selection.empty() ? -1 : static_cast<int>(selection.front()));
    setEnabled(table.remove, !selection.empty());

    const bool one = selection.size() == 1;
    const Value::Dictionary entry
        = one && entries[selection.front()].isDictionary() ? entries[selection.front()].asDictionary() : Value::Dictionary {};
    setState(table.active, boolIn(entry, "active"));
    setText(table.executable, stringIn(entry, "executable"));
    setText(table.identifier, stringIn(entry, "identifier"));
    selectIndex(table.os, one ? static_cast<int>(integerIn(entry, "os")) : -1);
    for (const char* outlet : { table.active, table.executable, table.identifier, table.os })
        setEnabled(outlet, one);
}

void PrefsApplicationsViewController::controlEdited(const std::string& outlet)
{
    const std::optional<size_t> index = tableFor(outlet);
    if (!index || outlet == kTables[*index].table)
        return;
    const ProcessTable& table = kTables[*index];
    RecordListController& list = listOf(*index);
    if (list.selectionIndexes().size() != 1)
        return;
    const size_t row = list.selectionIndexes().front();
    const ControlState& state = *control(outlet);
    if (outlet == table.active)
        (void)list.setValueForKey(row, "active", Value(state.state));
    else if (outlet == table.executable)
        (void)list.setValueForKey(row, "executable", Value(state.text));
    else if (outlet == table.identifier)
        (void)list.setValueForKey(row, "identifier", Value(state.text));
    else if (outlet == table.os && state.selectedIndex >= 0)
        (void)list.setValueForKey(row, "os", Value(int64_t(state.selectedIndex)));
    showProcesses(*index);
}

}
