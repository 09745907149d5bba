#pragma once

#include "platform/core/Data.h"
#include "settings/PreferencesWindowServices.h"

namespace lorvane {

// The preferences window until the real one exists, and in tests: it is
// open or closed as the creator says, counts how often it was released and
// rebuilt, and keeps the credentials it was given.
//
// Threads: main thread only.
class HeadlessPreferencesWindowServices final : public PreferencesWindowServices {
public:
    explicit HeadlessPreferencesWindowServices(WindowHandle window = WindowHandle())
        : window_(window)
    {
    }

    bool preferencesAreOpen() const override { return open_; }
    void setPreferencesAreOpen(bool open) { open_ = open; }

    void releasePreferencesWindow() override
    {
        open_ = false;
        ++releaseCount_;
    }
    void initPreferencesWindow() override { ++initCount_; }
    int releaseCount() const { return releaseCount_; }
    int initCount() const { return initCount_; }

    void setCurrentConfigPassword(const SecureString& password) override
    {
        currentConfigPassword_ = password;
        ++credentialsSetCount_;
    }
    void setCurrentConfigPasswordIsHash(bool passwordIsHash) override { currentConfigPasswordIsHash_ = passwordIsHash; }
    void setCurrentConfigFileKeyHash(const Data& publicKeyHash) override { currentConfigFileKeyHash_ = publicKeyHash; }
    const SecureString& currentConfigPassword() const { return currentConfigPassword_; }
    bool currentConfigPasswordIsHash() const { return currentConfigPasswordIsHash_; }
    const Data& currentConfigFileKeyHash() const { return currentConfigFileKeyHash_; }
    // How often credentials were handed over.
    int credentialsSetCount() const { return credentialsSetCount_; }

    WindowHandle preferencesWindow() const override { return window_; }

private:
    WindowHandle window_;
    bool open_ = false;
    int releaseCount_ = 0;
    int initCount_ = 0;
    int credentialsSetCount_ = 0;
    SecureString currentConfigPassword_;
    bool currentConfigPasswordIsHash_ = false;
    Data currentConfigFileKeyHash_;
};

}
