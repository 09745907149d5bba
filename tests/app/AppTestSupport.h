#pragma once

#include "app/QVTController.h"
#include "app/QVTWindow.h"
#include "app/headless/HeadlessBrowserController.h"
#include "app/headless/HeadlessMonitoring.h"
#include "app/headless/HeadlessPreferencesController.h"
#include "global/QVTSessionState.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/runtime/VirtualRuntime.h"
#include "settings/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace lorvane::testing_support {

// An application controller on a headless machine and the virtual runtime,
// with the headless browser, preferences window and monitoring as its
// neighbours, a notification centre of the test's own, and the test's own
// folders and settings store. transcript() holds every step of the
// controller's birth and every observer delivery; a dialog nobody scripted
// fails the test.
class ControllerTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        machine_.setFailureHandler([](const std::string& problem) { ADD_FAILURE() << problem; });
        QVTSessionState::resetForTesting();
        mainBrowserWindow_->makeKeyAndOrderFront();
        QVTController::setStepObserverForTesting([this](const std::string& step) { transcript_.push_back(step); });
    }

    void TearDown() override
    {
        EXPECT_EQ(user_.unusedAnswers(), 0u) << "scripted answers no dialog took";
        expectDialogsSpeakOfThisComputer();
        controller_.reset();
        runtime_.runUntilIdle();
        QVTController::setStepObserverForTesting(nullptr);
        QVTSessionState::resetForTesting();
        StoreTest::TearDown();
    }

    // The candidate is sent to nothing this computer lacks: no dialog the
    // test saw names another system or its settings' places.
    void expectDialogsSpeakOfThisComputer() const
    {
        static const std::regex kForeign(R"(\bMac\b|macOS|MacBook|System Preferences|System Settings|iCloud|Activity Monitor)");
        for (const HeadlessOperator::ShownDialog& dialog : user_.dialogsShown()) {
            for (const std::string* text : { &dialog.messageText, &dialog.informativeText })
                EXPECT_FALSE(std::regex_search(*text, kForeign)) << *text;
        }
    }

    QVTControllerNeighbours neighbours()
    {
        QVTControllerNeighbours neighbours;
        neighbours.makeBrowserController = [this](QVTController& controller) { return makeBrowserController(controller); };
        neighbours.makePreferencesController = [this](QVTController&) {
            auto preferences = std::make_unique<HeadlessPreferencesController>();
            preferences_ = preferences.get();
            return preferences;
        };
        neighbours.monitoring = &monitoring_;
        neighbours.registerValueTransformers = [this] { transcript_.push_back("value transformers"); };
        return neighbours;
    }

    // The browser window manager the controller gets: the headless one, with
    // the fixture's main window as the main browser window.
    virtual std::unique_ptr<BrowserControllerServices> makeBrowserController(QVTController&)
    {
        auto browser = std::make_unique<HeadlessBrowserController>();
        browser_ = browser.get();
        browser->setMainBrowserWindow(mainBrowserWindow_->handle());
        return browser;
    }

    // The controller as the process entry makes it: class initialisation,
    // creation, init and awakeFromNib, then the raised window levels installed.
    QVTController& born()
    {
        QVTController::initialize(neighbours());
        controller_ = std::make_unique<QVTController>(machine_.platform(), neighbours(), center_);
        controller_->init();
        controller_->awakeFromNib();
        QVTWindow::setupChangingWindowLevels(machine_.windowSystem());
        runtime_.runUntilIdle();
        return *controller_;
    }

    QVTController& controller() { return *controller_; }
    HeadlessBrowserController& browser() { return *browser_; }
    HeadlessPreferencesController& preferences() { return *preferences_; }
    const std::vector<std::string>& transcript() const { return transcript_; }
    void forgetTranscript() { transcript_.clear(); }

    VirtualRuntime runtime_;
    HeadlessMachine machine_ { runtime_ };
    HeadlessOperator& user_ = machine_.theOperator();
    std::unique_ptr<Window> mainBrowserWindow_
        = machine_.windowSystem().createWindow({ "QVTBrowserWindow", Rect(0, 0, 1440, 876), WindowStyle::Titled, {} });
    HeadlessMonitoring monitoring_;
    NotificationCenter center_;
    std::unique_ptr<QVTController> controller_;
    HeadlessBrowserController* browser_ = nullptr;
    HeadlessPreferencesController* preferences_ = nullptr;
    std::vector<std::string> transcript_;
};

}
