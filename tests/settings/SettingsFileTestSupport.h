#pragma once

#include "StoreTestSupport.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/runtime/VirtualRuntime.h"
#include "settings/NSDataZIPExtension.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTOSXConfigFileController.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/headless/HeadlessApplicationController.h"
#include "settings/headless/HeadlessBrowserServices.h"
#include "settings/headless/HeadlessPreferencesWindowServices.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lorvane {

// Values print as their XML property list in test failures.
inline void PrintTo(const Value& value, std::ostream* out)
{
    std::optional<Data> xml = plist::writeXml(value);
    *out << (xml ? std::string(xml->begin(), xml->end()) : std::string("(") + std::string(value.kindName()) + ")");
}

}

namespace lorvane::testing_support {

// The names whose values differ between two settings dictionaries, e.g.
// "startURL allowQuit", for failure messages.
inline std::string differingSettings(const Value::Dictionary& a, const Value::Dictionary& b)
{
    std::string names;
    for (const auto& [name, value] : a) {
        auto other = b.find(name);
        if (other == b.end() || !(other->second == value))
            names += name + " ";
    }
    for (const auto& [name, value] : b) {
        if (!a.count(name))
            names += name + "(only in the second) ";
    }
    return names;
}

// Everything a read may change: every file under the test's root (the user
// defaults, the key store), the store's mode and its in-memory settings.
struct StoreSnapshot {
    std::map<std::string, std::string> files;
    bool userDefaultsPrivate = false;
    Value::Dictionary privateUserDefaults;
    bool operator==(const StoreSnapshot&) const = default;
};

// The outcome of one read: called back (once) with this error, or not at all.
struct ReadOutcome {
    int calls = 0;
    std::optional<Error> error;
    bool succeeded() const { return calls == 1 && !error; }
};

// A settings test with the settings-file controller on the headless neighbours:
// the dialogs of a headless machine answered by its operator (a dialog nobody
// scripted fails the test), a browser with a main window on the screen, a
// closed preferences window, the application controller on top, and a
// notification centre of the test's own.
class SettingsFileTest : public StoreTest {
protected:
    WindowHandle mainBrowserWindow() const { return mainBrowserWindow_->handle(); }
    WindowHandle preferencesWindow() const { return preferencesWindow_->handle(); }

    void SetUp() override
    {
        StoreTest::SetUp();
        machine_.setFailureHandler([](const std::string& problem) { ADD_FAILURE() << problem; });
        mainBrowserWindow_->setFrame(Rect(0, 0, 1440, 876));
        mainBrowserWindow_->makeKeyAndOrderFront();
        browser_.setMainBrowserWindow(mainBrowserWindow());
        (void)store().setQVTDefaults();
        MyGlobals::sharedMyGlobals().setFinishedInitializing(true);
        controller_ = std::make_unique<QVTOSXConfigFileController>(qvtController_, center_);
    }

    void TearDown() override
    {
        EXPECT_EQ(user_.unusedAnswers(), 0u) << "scripted answers no dialog took";
        EXPECT_TRUE(user_.pendingSheets().empty()) << "sheets left open";
        controller_.reset();
        StoreTest::TearDown();
    }

    // Reads `data` with the controller and returns what the callback got.
    ReadOutcome read(const Data& data, bool forEditing = false, bool forceConfiguringClient = false,
        bool showReconfiguredAlert = true)
    {
        auto outcome = std::make_shared<ReadOutcome>();
        controller_->storeNewQVTSettings(
            data, forEditing, forceConfiguringClient, showReconfiguredAlert, [outcome](const Error* error) {
                ++outcome->calls;
                if (error)
                    outcome->error = *error;
            });
        lastOutcome_ = outcome;
        return *outcome;
    }

    // Scripts the password dialogs to come: each text is typed and confirmed,
    // nullopt cancels; with `message`, every one of them must show it.
    void answerPasswords(
        const std::vector<std::optional<std::string>>& answers, std::optional<std::string> message = std::nullopt)
    {
        for (const auto& answer : answers) {
            if (answer)
                user_.answerPassword(*answer, message);
            else
                user_.cancelPassword(message);
        }
    }

    StoreSnapshot snapshot()
    {
        StoreSnapshot snapshot;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream file(entry.path(), std::ios::binary);
            snapshot.files[entry.path().string()]
                = std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        }
        snapshot.userDefaultsPrivate = store().userDefaultsPrivate();
        snapshot.privateUserDefaults = store().privateUserDefaults();
        return snapshot;
    }

    // The exported settings of the store's current mode, without the stamp
    // each writer sets.
    Value::Dictionary currentSettings()
    {
        Value::Dictionary settings = store().dictionaryRepresentationQVT();
        settings.erase("originatorVersion");
        return settings;
    }

    static Data xmlOf(const Value::Dictionary& settings)
    {
        std::optional<Data> xml = plist::writeXml(Value(settings));
        EXPECT_TRUE(xml);
        return xml.value_or(Data {});
    }

    static Data gzip(const Data& data) { return NSDataZIPExtension::gzipDeflate(data).value(); }

    static Data prefixed(std::string_view prefix, const Data& rest)
    {
        Data layer(prefix.begin(), prefix.end());
        layer.insert(layer.end(), rest.begin(), rest.end());
        return layer;
    }

    static Data fileData(const std::filesystem::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return Data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // A new RSA identity made by openssl, as PKCS#12 under the fixed passphrase.
    Data makeIdentity(const std::string& name)
    {
        EXPECT_TRUE(peer_.makeSelfSigned(name, "/CN=" + name)) << peer_.lastFailure();
        EXPECT_TRUE(peer_.exportPkcs12(name, "")) << peer_.lastFailure();
        return peer_.read(name + ".p12");
    }

    // Makes an identity, imports it into the user's key store and returns it.
    KeychainIdentityRef importIdentity(const std::string& name)
    {
        QVTKeychainManager keychainManager;
        EXPECT_TRUE(keychainManager.importIdentityFromData(makeIdentity(name)));
        std::vector<std::string> names;
        std::vector<KeychainIdentityRef> identities = keychainManager.getIdentitiesAndNames(&names);
        for (size_t i = 0; i < identities.size(); ++i) {
            if (names[i] == name)
                return identities[i];
        }
        ADD_FAILURE() << "identity " << name << " not in the key store";
        return nullptr;
    }

    static Data publicKeyHashOf(const KeychainIdentityRef& identity)
    {
        QVTKeychainManager keychainManager;
        return keychainManager.getPublicKeyHashFromIdentity(*identity).value_or(Data {});
    }

    OpensslPeer peer_;
    VirtualRuntime runtime_;
    HeadlessMachine machine_ { runtime_ };
    DialogService& dialogs_ = machine_.dialogs();
    HeadlessOperator& user_ = machine_.theOperator();
    std::unique_ptr<Window> mainBrowserWindow_
        = machine_.windowSystem().createWindow({ "QVTBrowserWindow", {}, WindowStyle::Titled, {} });
    std::unique_ptr<Window> preferencesWindow_
        = machine_.windowSystem().createWindow({ "PreferencesWindow", {}, WindowStyle::Titled, {} });
    HeadlessBrowserServices browser_;
    HeadlessPreferencesWindowServices preferences_ { preferencesWindow() };
    HeadlessApplicationController qvtController_ { dialogs_, browser_, preferences_ };
    NotificationCenter center_;
    std::unique_ptr<QVTOSXConfigFileController> controller_;
    std::shared_ptr<ReadOutcome> lastOutcome_;
};

}
