#include "preferences/RecordListController.h"

#include "platform/core/Unicode.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettings.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>

namespace lorvane {

namespace {

QVTEncryptedUserDefaults& store() { return QVTEncryptedUserDefaults::standardUserDefaults(); }

std::string stringOf(const Value::Dictionary& entry, const std::string& key)
{
    auto found = entry.find(key);
    return found != entry.end() && found->second.isString() ? found->second.asString() : std::string();
}

int64_t integerOf(const Value::Dictionary& entry, const std::string& key)
{
    auto found = entry.find(key);
    return found != entry.end() && found->second.isNumber() ? found->second.integerValue() : 0;
}

}

RecordListController::RecordListController(std::string settingKey)
    : settingKey_(std::move(settingKey))
{
}

Value::Array RecordListController::arrangedObjects() const
{
    return store().secureArrayForKey(prefixKey(settingKey_)).value_or(Value::Array {});
}

void RecordListController::setSelectionIndexes(std::vector<size_t> rows)
{
    const size_t size = count();
    std::erase_if(rows, [size](size_t row) { return row >= size; });
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    selection_ = std::move(rows);
}

void RecordListController::add()
{
    Value::Array entries = arrangedObjects();
    entries.push_back(Value(newObject()));
    const size_t row = entries.size() - 1;
    write(std::move(entries));
    selection_ = { row };
}

void RecordListController::addObject(Value::Dictionary record)
{
    Value::Array entries = arrangedObjects();
    entries.push_back(Value(std::move(record)));
    write(std::move(entries));
}

void RecordListController::remove() { removeRows(selection_); }

void RecordListController::removeRows(std::vector<size_t> rows)
{
    Value::Array entries = arrangedObjects();
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (size_t row : rows) {
        if (row < entries.size())
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(row));
    }
    write(std::move(entries));
    selection_.clear();
}

bool RecordListController::setValueForKey(size_t row, const std::string& key, Value value)
{
    Value::Array entries = arrangedObjects();
    if (row >= entries.size() || !entries[row].isDictionary())
        return false;
    entries[row].asDictionary()[key] = std::move(value);
    write(std::move(entries));
    return true;
}

void RecordListController::write(Value::Array entries)
{
    store().setSecureObject(Value(std::move(entries)), prefixKey(settingKey_));
}

Value::Dictionary QVTFilterArrayController::newObject() const
{
    return {
        { "active", Value(true) },
        { "regex", Value(false) },
        { "action", Value(int64_t(1)) },
        { "expression", Value(std::string()) },
    };
}

void QVTFilterArrayController::remove()
{
    if (selectionIndexes().empty())
        return;
    const size_t row = selectionIndexes().front();
    RecordListController::remove();
    if (row != 0)
        setSelectionIndexes({ row - 1 });
}

namespace {

// The item template the defaults keep under the list's key.
Value::Dictionary itemTemplate(const std::string& key)
{
    const Value::Dictionary defaults = QVTSettings::defaultQVTSettings();
    auto found = defaults.find(key);
    return found != defaults.end() && found->second.isDictionary() ? found->second.asDictionary() : Value::Dictionary {};
}

}

PermittedProcessesArrayController::PermittedProcessesArrayController()
    : RecordListController("permittedProcesses")
{
}

Value::Dictionary PermittedProcessesArrayController::newObject() const { return itemTemplate("permittedProcesses"); }

ProhibitedProcessesArrayController::ProhibitedProcessesArrayController(Alert showAlertCannotRemoveProcess)
    : RecordListController("prohibitedProcesses")
    , showAlertCannotRemoveProcess_(std::move(showAlertCannotRemoveProcess))
{
}

Value::Dictionary ProhibitedProcessesArrayController::newObject() const { return itemTemplate("prohibitedProcesses"); }

std::optional<Value::Dictionary> ProhibitedProcessesArrayController::defaultProhibitedProcessWithKey(
    const std::string& key, const std::string& value)
{
    if (!defaultProhibitedProcesses_) {
        const Value::Dictionary defaults = store().qvtDefaultSettings();
        auto found = defaults.find(prefixKey("prohibitedProcesses"));
        defaultProhibitedProcesses_
            = found != defaults.end() && found->second.isArray() ? found->second.asArray() : Value::Array {};
    }
    for (const Value& preset : *defaultProhibitedProcesses_) {
        if (preset.isDictionary() && unicode::equalsIgnoringCaseAndDiacritics(stringOf(preset.asDictionary(), key), value))
            return preset.asDictionary();
    }
    return std::nullopt;
}

bool ProhibitedProcessesArrayController::isPreset(const Value::Dictionary& entry)
{
    const int64_t os = integerOf(entry, "os");
    const std::string identifier = stringOf(entry, "identifier");
    if (!identifier.empty()) {
        if (auto preset = defaultProhibitedProcessWithKey("identifier", identifier); preset && integerOf(*preset, "os") == os)
            return true;
    }
    const std::string executable = stringOf(entry, "executable");
    if (executable.empty())
        return false;
    auto preset = defaultProhibitedProcessWithKey("executable", executable);
    return preset && integerOf(*preset, "os") == os;
}

void ProhibitedProcessesArrayController::remove()
{
    Value::Array entries = arrangedObjects();
    std::vector<size_t> removable;
    bool switchedOff = false;
    bool refused = false;
    for (size_t row : selectionIndexes()) {
        if (row >= entries.size() || !entries[row].isDictionary())
            continue;
        Value::Dictionary& entry = entries[row].asDictionary();
        if (!isPreset(entry)) {
            removable.push_back(row);
            continue;
        }
        auto active = entry.find("active");
        if (active != entry.end() && active->second.isNumber() && active->second.boolValue()) {
            active->second = Value(false);
            switchedOff = true;
        } else {
            refused = true;
        }
    }
    const size_t first = selectionIndexes().empty() ? 0 : selectionIndexes().front();
    if (switchedOff)
        write(entries);
    if (!removable.empty()) {
        removeRows(removable);
        if (first != 0)
            setSelectionIndexes({ first - 1 });
    }
    if (refused && showAlertCannotRemoveProcess_)
        showAlertCannotRemoveProcess_();
}

}
