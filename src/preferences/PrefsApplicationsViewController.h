#pragma once

#include "preferences/PreferencesViewController.h"

#include <memory>
#include <optional>

namespace lorvane {

class PreferencesController;
class ProhibitedProcessesArrayController;
class RecordListController;

// The Applications pane: switching to other applications, plug-in full
// screen, and the lists of permitted and prohibited processes.
//
// Assessment mode ("enableMacOSAAC") disables the switch box; the
// full-screen box follows it. Turning the switch box on shows the security
// warning, every time.
//
// Each process list is a table (one row per entry: on or off, executable,
// identifier, system) with Add and Remove buttons and the fields of the
// selected entry below it. The prohibited list's presets are never removed:
// an active one is switched off, an inactive one brings up the alert "Cannot
// Remove Preset Prohibited Process". Showing the pane writes nothing.
//
// Threads: main thread only. Lifetime: borrows its preferences controller,
// which owns it.
class PrefsApplicationsViewController final : public PreferencesViewController {
public:
    static constexpr std::string_view kSecurityWarning = "Security Warning";
    static constexpr std::string_view kCannotRemoveProcess = "Cannot Remove Preset Prohibited Process";

    explicit PrefsApplicationsViewController(PreferencesController& preferencesController);
    ~PrefsApplicationsViewController() override;

    std::string title() const override { return "Applications"; }
    std::string identifier() const override { return "ApplicationsPane"; }
    std::string imageName() const override { return "ApplicationsIcon"; }
    void willBeDisplayed() override;

    void allowSwitchToApplicationsButton();
    // Told by the prohibited-process list when a preset cannot be removed.
    void showAlertCannotRemoveProcess();

    ProhibitedProcessesArrayController& prohibitedProcesses() { return *prohibited_; }
    RecordListController& permittedProcesses() { return *permitted_; }
    // Selects several rows of a list at once (the table selects one).
    void selectProcesses(std::string_view table, std::vector<size_t> rows);

protected:
    void controlEdited(const std::string& outlet) override;

private:
    // The process table (0 permitted, 1 prohibited) the outlet belongs to;
    // nullopt for other controls.
    static std::optional<size_t> tableFor(std::string_view outlet);
    RecordListController& listOf(size_t table);
    // Shows the list's rows, its selection and the selected entry's fields.
    void showProcesses(size_t table);

    PreferencesController& preferencesController_;
    std::unique_ptr<ProhibitedProcessesArrayController> prohibited_;
    std::unique_ptr<RecordListController> permitted_;
};

}
