// Closing the window, applying edited settings with a restart, quitting.

#include "preferences/PreferencesController.h"

#include "logging/core/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowSystem.h"
#include "preferences/MBPreferencesController.h"
#include "preferences/PrefsGeneralViewController.h"
#include "settings/ApplicationControllerServices.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTEncryptedUserDefaults.h"

namespace lorvane {

namespace {

constexpr const char* kEditedUnsaved = "Edited settings have unsaved changes.";

bool updateKeys() { return QVTCryptor::sharedQVTCryptor().updateEncryptedUserDefaults(true, false); }

}

void PreferencesController::windowShouldClose()
{
    application_.activateIgnoringOtherApps();
    if (refreshingPreferences_) {
        closePreferencesWindow();
        return;
    }
    // What is being typed counts as typed. The close button is disabled
    // while a password is unconfirmed; an edit that ends only now may leave
    // one so: the window stays, and says why.
    endEditing();
    if (!passwordsConfirmed(SettingsPassword::Ignored)) {
        keepWindowInFront();
        return;
    }
    // The questions are sheets on the window, in front of the exam; a close
    // that is cancelled leaves the window in front. Only a window that
    // closes hands the front to the exam.
    if (!conditionallyClosePreferencesWindowAskToApply(true)) {
        keepWindowInFront();
        return;
    }
    if (Window* main = windowSystem_.window(qvtController_.browserController().mainBrowserWindow()))
        main->makeKeyAndOrderFront();
    finishClose();
}

void PreferencesController::finishClose()
{
    // The decision's outcome, exactly once, whatever rebuilt the window on
    // the way.
    const bool restart = restartQVT_;
    restartQVT_ = false;
    closePreferencesWindow();
    refreshingPreferences_ = false;
    center_.post(restart ? kPreferencesClosedRestartNotification : kPreferencesClosedNotification, {}, this);
}

bool PreferencesController::conditionallyClosePreferencesWindowAskToApply(bool ask)
{
    endEditing();
    restartQVT_ = false;
    if (generalVC_)
        generalVC_->windowWillClose();
    const QVTEncapsulatedSettings snapshot = QVTEncapsulatedSettings::initWithCurrentSettings();

    if (usingPrivateDefaults()) {
        const bool unsaved = hasUnsavedChanges();
        (void)updateKeys();
        if (unsaved) {
            switch (unsavedSettingsAlert(kEditedUnsaved)) {
            case Answer::Other:
                snapshot.restoreSettings();
                return false;
            case Answer::First:
                if (!savePrefsAs(false, false)) {
                    snapshot.restoreSettings();
                    return false;
                }
                break;
            case Answer::Second:
                break;
            }
        }
    } else {
        (void)updateKeys();
    }

    if (!settingsChanged())
        return true;

    if (ask) {
        switch (askToApplySettingsAlert()) {
        case Answer::Other:
            snapshot.restoreSettings();
            return false;
        case Answer::First:
            // The settings from before editing are back: no restart.
            return true;
        case Answer::Second:
            break;
        }
    }

    if (!allowPreferencesWindow()) {
        switch (alertForDisabledPreferences()) {
        case Answer::Other:
            snapshot.restoreSettings();
            return false;
        case Answer::First:
            setAllowPreferencesWindow();
            if (usingPrivateDefaults()) {
                releasePreferencesWindow();
                initPreferencesWindow();
            }
            (void)updateKeys();
            break;
        case Answer::Second:
            break;
        }
    }
    restartQVT_ = true;
    return true;
}

void PreferencesController::applyAndRestartQVT()
{
    if (!passwordsConfirmedAndSaved())
        return;
    if (conditionallyClosePreferencesWindowAskToApply(false))
        finishClose();
}

void PreferencesController::restartQVT()
{
    if (!passwordsConfirmedAndSaved())
        return;
    const QVTEncapsulatedSettings snapshot = QVTEncapsulatedSettings::initWithCurrentSettings();
    const bool unsaved = usingPrivateDefaults() && hasUnsavedChanges();
    (void)updateKeys();
    if (unsaved) {
        const Answer answer = unsavedSettingsAlert(kEditedUnsaved);
        if (answer == Answer::Other || (answer == Answer::First && !savePrefsAs(false, false))) {
            snapshot.restoreSettings();
            return;
        }
    }
    if (settingsChanged() && askToApplySettingsAlert() == Answer::Other) {
        snapshot.restoreSettings();
        return;
    }
    if (!allowPreferencesWindow()) {
        switch (alertForDisabledPreferences()) {
        case Answer::Other:
            snapshot.restoreSettings();
            return;
        case Answer::First:
            setAllowPreferencesWindow();
            if (usingPrivateDefaults()) {
                releasePreferencesWindow();
                initPreferencesWindow();
            }
            (void)updateKeys();
            break;
        case Answer::Second:
            break;
        }
    }
    restartQVT_ = true;
    finishClose();
}

void PreferencesController::quitQVT()
{
    if (!passwordsConfirmedAndSaved())
        return;
    const QVTEncapsulatedSettings snapshot = QVTEncapsulatedSettings::initWithCurrentSettings();
    if (usingPrivateDefaults()) {
        const bool unsaved = hasUnsavedChanges();
        (void)updateKeys();
        if (unsaved) {
            const Answer answer = unsavedSettingsAlert(
                "Current settings have unsaved changes. If you don't save those first, you will loose them.");
            if (answer == Answer::Other || (answer == Answer::First && !savePrefsAs(false, false))) {
                snapshot.restoreSettings();
                return;
            }
        }
    } else {
        (void)updateKeys();
        if (settingsChanged() && askToApplySettingsAlert() == Answer::Other)
            return;
        if (!allowPreferencesWindow()) {
            const Answer answer = alertForDisabledPreferences();
            if (answer == Answer::Other)
                return;
            if (answer == Answer::First)
                setAllowPreferencesWindow();
        }
    }
    qvtController_.setQuittingMyself(true);
    restartQVT_ = false;
    finishClose();
    center_.post(kRequestQuitNotification, {}, this);
}

}
