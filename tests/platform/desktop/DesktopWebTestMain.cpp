// The desktop engines' test program: one application and one engine context
// for every test (Qt WebEngine starts once per process), the main engine
// initialized before the first page's profile exists, as the program does.

#include "DesktopWebTests.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace lorvane::testing_support {

namespace {

DesktopWebEnvironment* current = nullptr;

}

DesktopWebEnvironment& DesktopWebEnvironment::get()
{
    return *current;
}

DesktopWebEnvironment::DesktopWebEnvironment()
    : mainEngine([this](WindowHandle handle) { return windows.content(handle); })
    , pageEngine([this](WindowHandle handle) { return windows.content(handle); })
{
}

}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    int status = 0;
    {
        lorvane::testing_support::DesktopWebEnvironment environment;
        lorvane::testing_support::current = &environment;
        lorvane::Error error;
        if (!environment.mainEngine.initialize(environment.hooks, {}, &error)) {
            fprintf(stderr, "The main engine did not start: %s\n", error.summary().c_str());
            return 1;
        }
        status = RUN_ALL_TESTS();
        environment.mainEngine.shutdown();
        environment.windows.closeAll();
        lorvane::testing_support::current = nullptr;
    }
    return status;
}
