#pragma once

#include "settings/PreferencesWindowServices.h"

#include <string>

namespace lorvane {

// What the application core needs of the preferences window's logic
// (PreferencesController of src/preferences implements it; until it does,
// and in tests, HeadlessPreferencesController of src/app/headless stands
// in). The settings code's part of it is PreferencesWindowServices
// (preferencesAreOpen, releasePreferencesWindow, initPreferencesWindow,
// the credentials, preferencesWindow).
//
// The window posts "preferencesClosed" or "preferencesClosedRestartQVT" when
// it closed.
//
// Threads: main thread only. Lifetime: owned by the application controller,
// made once through the factory the process entry installs
// (QVTControllerNeighbours).
class PreferencesControllerServices : public PreferencesWindowServices {
public:
    // Builds the panes when needed, takes a snapshot of the settings and
    // shows the window.
    virtual void openPreferencesWindow() = 0;
    // Asks for the window to be opened again; shows it with the current
    // settings file in its title.
    virtual void reopenPreferencesWindow() = 0;
    virtual void showPreferencesWindow() = 0;
    // Opens the settings file at `path` for editing in the window.
    virtual void openQVTPrefsAtURL(const std::string& path) = 0;
    // Quitting while the window is open: asks to save or apply changed
    // settings, then posts "requestQuitNotification" (cancel stops the quit).
    virtual void quitQVT() = 0;
};

}
