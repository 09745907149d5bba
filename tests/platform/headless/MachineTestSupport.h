#pragma once

#include "platform/headless/HeadlessMachine.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/ui/Button.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lorvane::testing_support {

// A test on a headless machine whose problems are collected (failures_),
// not fatal; a test that expects none leaves the list empty.
class MachineTest : public ::testing::Test {
protected:
    MachineTest()
    {
        machine_.setFailureHandler([this](const std::string& problem) { failures_.push_back(problem); });
    }

    void TearDown() override { EXPECT_TRUE(failures_.empty()) << failures_.front(); }

    // A window of that kind on the screen.
    std::unique_ptr<Window> showWindow(std::string kind, int level = kNormalWindowLevel, WindowTraits traits = {},
        Rect frame = Rect(100, 100, 400, 300))
    {
        std::unique_ptr<Window> window
            = machine_.windowSystem().createWindow({ std::move(kind), frame, WindowStyle::Borderless, traits });
        window->setLevelExact(level);
        window->orderFront();
        return window;
    }

    // A button that counts its clicks.
    Button& addButton(Window& window, std::string identifier, int& clicks)
    {
        auto& button = window.contentView().addSubview(
            std::make_unique<Button>(std::move(identifier), Rect(10, 10, 80, 30), "Button"));
        button.setAction([&clicks] { ++clicks; });
        return button;
    }

    // The kinds of the visible windows, front to back.
    std::vector<std::string> stack()
    {
        std::vector<std::string> kinds;
        for (Window* window : machine_.windowSystem().orderedWindows())
            kinds.push_back(window->kind());
        return kinds;
    }

    VirtualRuntime runtime_;
    HeadlessMachine machine_ { runtime_ };
    HeadlessWindowSystem& windows_ = machine_.windowSystem();
    HeadlessOperator& user_ = machine_.theOperator();
    std::vector<std::string> failures_;
};

}
