#pragma once

#include "platform/core/Value.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// A table of records (dictionaries) kept in a list setting, edited as the
// panes' list controllers edit it: the rows are the setting's entries (read
// from the settings store each time), edits write the whole list back at
// once, and a selection of row indices is kept (sorted, in range).
//
// Threads: main thread only. The settings store is the program's shared one.
class RecordListController {
public:
    // `settingKey`: the plain name of the list setting ("URLFilterRules").
    explicit RecordListController(std::string settingKey);
    virtual ~RecordListController() = default;

    const std::string& settingKey() const { return settingKey_; }
    Value::Array arrangedObjects() const;
    size_t count() const { return arrangedObjects().size(); }

    const std::vector<size_t>& selectionIndexes() const { return selection_; }
    // Rows out of range are left out.
    void setSelectionIndexes(std::vector<size_t> rows);

    // What add() appends.
    Value::Dictionary newEntry() const { return newObject(); }
    // Appends newObject() and selects it.
    void add();
    // Appends the record; the selection stays.
    void addObject(Value::Dictionary record);
    // Removes the selected rows.
    virtual void remove();
    // Sets one value of a row's record; false for a row out of range.
    bool setValueForKey(size_t row, const std::string& key, Value value);

protected:
    virtual Value::Dictionary newObject() const { return {}; }
    // Removes exactly these rows; the selection becomes empty.
    void removeRows(std::vector<size_t> rows);
    void write(Value::Array entries);

private:
    std::string settingKey_;
    std::vector<size_t> selection_;
};

// The URL filter rules: a new rule is active, no regex, "allow", empty; after
// removing the selected rule the row above it is selected.
class QVTFilterArrayController final : public RecordListController {
public:
    QVTFilterArrayController()
        : RecordListController("URLFilterRules")
    {
    }
    void remove() override;

protected:
    Value::Dictionary newObject() const override;
};

// The rule tree: a child may be added only below a top-level node (a
// selection path of one index).
class QVTFilterTreeController {
public:
    static bool canAddChild(const std::vector<size_t>& selectionIndexPath) { return selectionIndexPath.size() == 1; }
};

// The permitted processes: a new entry is the item template of the defaults.
class PermittedProcessesArrayController final : public RecordListController {
public:
    PermittedProcessesArrayController();

protected:
    Value::Dictionary newObject() const override;
};

// The prohibited processes: a new entry is the item template of the
// defaults. The preset processes (those of the settings defaults) are never
// removed: an active one is switched off, for an inactive one the Applications
// pane's alert is shown (once per removal). Exactly the selected entries that
// are no presets are removed.
class ProhibitedProcessesArrayController final : public RecordListController {
public:
    using Alert = std::function<void()>;

    explicit ProhibitedProcessesArrayController(Alert showAlertCannotRemoveProcess);
    void remove() override;
    // The first preset whose value under `key` equals `value`, ignoring case
    // and diacritics.
    std::optional<Value::Dictionary> defaultProhibitedProcessWithKey(const std::string& key, const std::string& value);

protected:
    Value::Dictionary newObject() const override;

private:
    // The preset matching the entry (by identifier, then by executable) with
    // the same operating system.
    bool isPreset(const Value::Dictionary& entry);

    Alert showAlertCannotRemoveProcess_;
    std::optional<Value::Array> defaultProhibitedProcesses_;
};

}
