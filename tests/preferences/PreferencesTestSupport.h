#pragma once

#include "settings/StoreTestSupport.h"

#include "global/MyGlobals.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/runtime/VirtualRuntime.h"
#include "preferences/MBPreferencesController.h"
#include "preferences/PreferencesController.h"
#include "preferences/PrefsAppearanceViewController.h"
#include "preferences/PrefsApplicationsViewController.h"
#include "preferences/PrefsBrowserViewController.h"
#include "preferences/PrefsConfigFileViewController.h"
#include "preferences/PrefsDownUploadsViewController.h"
#include "preferences/PrefsExamViewController.h"
#include "preferences/PrefsGeneralViewController.h"
#include "preferences/PrefsSecurityViewController.h"
#include "settings/QVTConfigFileManager.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTOSXConfigFileController.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/headless/HeadlessApplicationController.h"
#include "settings/headless/HeadlessBrowserServices.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace lorvane::testing_support {

// The preferences window on the headless machine with the real settings
// store, reader and writer: alerts and password dialogs answered by the
// machine's operator, file panels by scripted answers (a dialog or panel
// nobody scripted fails the test), the notifications the window posts
// recorded in order.
class PreferencesTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        machine_.setFailureHandler([](const std::string& problem) { ADD_FAILURE() << problem; });
        mainBrowserWindow_->setFrame(Rect(0, 0, 1440, 876));
        mainBrowserWindow_->makeKeyAndOrderFront();
        browser_.setMainBrowserWindow(mainBrowserWindow_->handle());
        (void)store().setQVTDefaults();
        MyGlobals::sharedMyGlobals().setFinishedInitializing(true);
        files_ = root_ / "files";
        std::filesystem::create_directories(files_ / "Documents");
        ::setenv("XDG_DOCUMENTS_DIR", (files_ / "Documents").c_str(), 1);
        preferences_ = std::make_unique<PreferencesController>(PreferencesController::Neighbours {
            qvtController_, machine_.windowSystem(), machine_.application(), machine_.dialogs(), &uiDefaults_, center_,
            machine_.pasteboard() });
        forwarder_.target = preferences_.get();
        for (const char* name : { "preferencesClosed", "preferencesClosedRestartQVT", "requestQuitNotification" }) {
            observations_.push_back(center_.addObserver(
                name, nullptr, [this](const NotificationCenter::Notification& n) { posted_.push_back(n.name); }));
        }
    }

    void TearDown() override
    {
        EXPECT_EQ(user_.unusedAnswers(), 0u) << "scripted answers no dialog took";
        EXPECT_EQ(user_.unusedFileDialogAnswers(), 0u) << "scripted answers no file dialog took";
        observations_.clear();
        preferences_.reset();
        ::unsetenv("XDG_DOCUMENTS_DIR");
        StoreTest::TearDown();
    }

    PreferencesController& prefs() { return *preferences_; }
    PrefsGeneralViewController& general() { return *prefs().generalPane(); }
    PrefsConfigFileViewController& configFile() { return *prefs().configFilePane(); }
    PrefsExamViewController& exam() { return *prefs().examPane(); }
    Window& window() { return *prefs().windowController().window(); }

    // Exam settings in memory, as after an exam was started from a file
    // (allowing the preferences window unless they say otherwise).
    void editExamSettings(Value::Dictionary settings = {})
    {
        settings.emplace("allowPreferencesWindow", Value(true));
        settings.emplace("qvtConfigPurpose", Value(int64_t(0)));
        store().setUserDefaultsPrivate(true);
        QVTOSXConfigFileController(qvtController_, center_).storeIntoUserDefaults(settings);
        (void)cryptor().updateEncryptedUserDefaults(true, false);
    }

    // A settings file of the given settings under `password` (for starting
    // an exam unless `purpose` says otherwise), written by the program's own
    // writer from a store of its own.
    std::string writeExamFile(
        const std::string& name, const Value::Dictionary& settings, const std::string& password, uint64_t purpose = 0)
    {
        const bool wasPrivate = store().userDefaultsPrivate();
        const Value::Dictionary before = store().privateUserDefaults();
        editExamSettings(settings);
        QVTOSXConfigFileController writer(qvtController_, center_);
        std::optional<Data> data = writer.encryptQVTSettingsWithPassword(password, false, nullptr, purpose);
        EXPECT_TRUE(data);
        const std::string path = (files_ / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
        store().setUserDefaultsPrivate(wasPrivate);
        (void)before;
        return path;
    }

    static Data fileData(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return Data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    std::string setting(const std::string& name) { return store().secureStringForKey(prefixKey(name)).value_or(""); }
    void setSetting(const std::string& name, const std::string& value) { store().setSecureString(value, prefixKey(name)); }
    std::optional<Data> storedBrowserExamKey() { return store().secureDataForKey(kBrowserExamKeyKey); }
    // The file dialogs of one kind shown so far.
    std::vector<FileDialog> fileDialogsShown(FileDialogKind kind) const
    {
        std::vector<FileDialog> shown;
        for (const FileDialog& dialog : user_.fileDialogsShown()) {
            if (dialog.kind == kind)
                shown.push_back(dialog);
        }
        return shown;
    }
    std::string documents() const { return (files_ / "Documents").string(); }
    size_t alertsShown(const std::string& message)
    {
        size_t count = 0;
        for (const auto& dialog : user_.dialogsShown())
            count += dialog.messageText == message;
        return count;
    }

    VirtualRuntime runtime_;
    HeadlessMachine machine_ { runtime_ };
    HeadlessOperator& user_ = machine_.theOperator();
    std::unique_ptr<Window> mainBrowserWindow_
        = machine_.windowSystem().createWindow({ "QVTBrowserWindow", {}, WindowStyle::Titled, {} });
    HeadlessBrowserServices browser_;
    PreferencesWindowForwarder forwarder_;
    HeadlessApplicationController qvtController_ { machine_.dialogs(), browser_, forwarder_ };
    NotificationCenter center_;
    UserDefaults uiDefaults_ { "org.lorvane.preferences-test" };
    std::unique_ptr<PreferencesController> preferences_;
    std::vector<NotificationCenter::Observation> observations_;
    std::vector<std::string> posted_;
    std::filesystem::path files_;
};

}
