#pragma once

#include "platform/ui/Application.h"
#include "preferences/PreferencesController.h"

#include <string>
#include <vector>

namespace lorvane {

// The application as the program's controller answers it while the
// preferences window is open: a file it is asked to open (a settings file
// dropped on the window, say) is edited in the window.
class OpensInThePreferences final : public ApplicationDelegate {
public:
    explicit OpensInThePreferences(PreferencesController& preferences)
        : preferences_(preferences)
    {
    }
    void applicationWillFinishLaunching() override { }
    void applicationDidFinishLaunching() override { }
    bool applicationOpenFile(const std::string& fileName) override
    {
        opened.push_back(fileName);
        preferences_.openQVTPrefsAtURL(fileName);
        return true;
    }
    void applicationOpenURLs(const std::vector<std::string>&) override { }
    TerminateReply applicationShouldTerminate() override { return TerminateReply::Now; }
    void applicationWillTerminate() override { }

    std::vector<std::string> opened;

private:
    PreferencesController& preferences_;
};

}
