#pragma once

#include "platform/core/Data.h"
#include "preferences/PreferencesViewController.h"

#include <optional>
#include <string>

namespace lorvane {

class PreferencesController;

// The Exam pane: the browser exam key and the configuration key as 64
// lower-case hexadecimal digits (selectable), a button that copies the
// browser exam key to the clipboard ("copyBEKToClipboard"), the check boxes
// that enable the key fields and the restart-exam URL, and the quit URL.
//
// Edited exam settings show "Save settings to display its ..." until they are
// saved: their keys are those of the file, renewed only when it is written,
// and showing the pane stores nothing. Edited client settings get their new
// keys stored and shown at once. The keys shown are always read from the
// settings store (the browser's cached copies are dropped first).
//
// Threads: main thread only. Lifetime: borrows its preferences controller,
// which owns it.
class PrefsExamViewController final : public PreferencesViewController {
public:
    static constexpr std::string_view kSaveForBrowserExamKey = "Save settings to display its Browser Exam Key";
    static constexpr std::string_view kSaveForConfigKey = "Save settings to display its Config Key";

    explicit PrefsExamViewController(PreferencesController& preferencesController);

    std::string title() const override { return "Exam"; }
    std::string identifier() const override { return "ExamPane"; }
    std::string imageName() const override { return "ExamIcon"; }
    void willBeDisplayed() override;

    void useBrowserExamKey();
    void restartExamUseStartURL();
    void displayUpdatedKeys() { displayMessageOrReGenerateKey(); }
    void displayMessageOrReGenerateKey();
    void displayBrowserExamKey();
    void displayConfigKey();
    void displayMessageKeyChanged();
    // Puts the browser exam key shown on the clipboard, as its 64 digits.
    void copyBEKToClipboard();
    // The first 32 bytes as "%02x" each; empty for a key shorter than that.
    static std::string displayKeyHash(const std::optional<Data>& key);

private:
    void updateEnabledStates();
    void updateCopyButton();
    static bool isDisplayedKey(std::string_view text);

    PreferencesController& preferencesController_;
};

}
