#include "AppTestSupport.h"

#include "global/MyGlobals.h"
#include "platform/core/Paths.h"
#include "settings/QVTSettingsKeys.h"

#include <filesystem>
#include <fstream>

namespace lorvane::testing_support {
namespace {

class QVTControllerBirthTest : public ControllerTest { };

// Steps that begin with these prefixes are the birth's own steps (the rest
// are observer deliveries).
std::vector<std::string> birthSteps(const std::vector<std::string>& transcript)
{
    std::vector<std::string> steps;
    for (const std::string& step : transcript) {
        if (step.rfind("initialize ", 0) == 0 || step.rfind("init ", 0) == 0 || step.rfind("awakeFromNib ", 0) == 0
            || step == "value transformers")
            steps.push_back(step.substr(0, step.find(':')));
    }
    return steps;
}

TEST_F(QVTControllerBirthTest, StepsRunInTheOrderOfClassInitialisationInitAndAwakeFromNib)
{
    born();
    const std::vector<std::string> expected { "initialize 1", "value transformers", "initialize 2", "init 1", "init 2",
        "init 3", "init 4", "init 5", "init 6", "init 7", "init 8", "init 9", "init 10", "init 11", "init 12", "init 13",
        "awakeFromNib 1", "awakeFromNib 2", "awakeFromNib 3", "awakeFromNib 4", "awakeFromNib 5", "awakeFromNib 6",
        "awakeFromNib 7", "awakeFromNib 8", "awakeFromNib 9" };
    EXPECT_EQ(birthSteps(transcript()), expected);
}

TEST_F(QVTControllerBirthTest, InitLeavesTheStateThePartsRelyOn)
{
    MyGlobals::sharedMyGlobals().setPreferencesReset(true);
    MyGlobals::sharedMyGlobals().setCurrentConfigURL("file:///old.qvt");
    store().setSecureBool(true, "org_tarnwick_elevateWindowLevels");
    QVTController& qvt = born();

    EXPECT_TRUE(qvt.startingUp());
    EXPECT_FALSE(qvt.startingAsExam());
    EXPECT_TRUE(qvt.modalAlertWindows().empty());
    EXPECT_FALSE(MyGlobals::sharedMyGlobals().preferencesReset());
    EXPECT_FALSE(MyGlobals::sharedMyGlobals().currentConfigURL());
    EXPECT_FALSE(store().secureBoolForKey("org_tarnwick_elevateWindowLevels"));
    EXPECT_EQ(MyGlobals::sharedMyGlobals().defaultUserAgent(),
        std::string(HeadlessBrowserController::kDefaultWebAgent) + " QVT");
    const std::vector<std::string> monitoringCalls = monitoring_.calls();
    ASSERT_GE(monitoringCalls.size(), 2u);
    EXPECT_EQ(monitoringCalls[0], "setStartupPhaseActive true");
    EXPECT_EQ(monitoringCalls[1], "updateMonitoredProcesses");
    EXPECT_EQ(machine_.powerManagement().assertions().size(), 1u);
    EXPECT_EQ(machine_.powerManagement().assertions().begin()->second, "Lorvane Kiosk Mode");
}

TEST_F(QVTControllerBirthTest, BadClientSettingsFileAndWrongTypedSettingsDoNotStopTheBirth)
{
    const std::filesystem::path folder = Paths::userConfigFolder();
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "QVTClientSettings.qvt") << "not a settings file";
    (void)store().setQVTDefaults();
    store().setSecureObject(Value(int64_t(42)), prefixKey("startURL"));
    user_.answerAlert(kAlertFirstButtonReturn, "Opening Settings Failed");
    QVTController& qvt = born();
    // The store dropped the settings with a value of the wrong type (the
    // after-start actions tell the user), the reader refused the file and
    // its error was told, and the birth went on to the end with the default
    // start page.
    EXPECT_TRUE(MyGlobals::sharedMyGlobals().preferencesReset());
    EXPECT_EQ(countLogged("Reconfiguring with client settings failed"), 1u);
    ASSERT_FALSE(user_.dialogsShown().empty());
    EXPECT_EQ(user_.dialogsShown().back().informativeText, "Loaded data doesn't contain valid QVT settings.");
    EXPECT_EQ(browser().calls().front(),
        "defaultWebViewUserAgentForURL " + store().secureStringForKey(prefixKey("startURL")).value_or(""));
    EXPECT_EQ(birthSteps(transcript()).back(), "awakeFromNib 9");
    EXPECT_TRUE(qvt.modalAlertWindows().empty());
    // The file that could not be read stays for the next start.
    EXPECT_TRUE(std::filesystem::exists(folder / "QVTClientSettings.qvt"));
}

}
}
