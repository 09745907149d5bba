// The desktop engines' tests share one application and one engine context
// (Qt WebEngine starts once per process): the main engine is initialized
// before the first page's profile exists, as the program does, and everything
// goes before the application.

#include "DesktopWebTests.h"

#include "platform/desktop/DesktopApplication.h"

#include <gtest/gtest.h>

namespace lorvane::testing_support {

namespace {

int gArgc = 1;
char gProgramName[] = "platform_desktop_web_tests";
char* gArgv[] = { gProgramName, nullptr };

struct Session {
    std::unique_ptr<DesktopApplication> application;
    std::unique_ptr<DesktopWebEnvironment> web;
};

Session& session()
{
    static Session session;
    return session;
}

class WebTestEnvironment final : public testing::Environment {
public:
    void SetUp() override
    {
        Error error;
        session().application = DesktopApplication::create(gArgc, gArgv, &error);
        ASSERT_TRUE(session().application) << error.summary();
        session().web = std::make_unique<DesktopWebEnvironment>();
        ASSERT_TRUE(session().web->mainEngine.initialize(session().web->hooks, {}, &error)) << error.summary();
    }

    void TearDown() override
    {
        if (session().web)
            session().web->mainEngine.shutdown();
        session().web.reset();
        session().application.reset();
    }
};

[[maybe_unused]] testing::Environment* const gEnvironment = testing::AddGlobalTestEnvironment(new WebTestEnvironment);

}

DesktopWebEnvironment& DesktopWebEnvironment::get()
{
    return *session().web;
}

DesktopWebEnvironment::DesktopWebEnvironment()
    : mainEngine([this](WindowHandle handle) { return windows.content(handle); })
    , pageEngine([this](WindowHandle handle) { return windows.content(handle); })
{
}

DesktopWebEnvironment::~DesktopWebEnvironment() = default;

}
