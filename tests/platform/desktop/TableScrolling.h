#pragma once

// A list of the program on the desktop, scrolled as a person scrolls it: the
// wheel over it (xdotool's buttons 4 and 5) and the keys after a click on
// its first row (End, Home, Down). What it shows is read from the desktop's
// widget itself (QtWindowSystem::tableWidgetStateForTesting) and from the
// view, which must agree. Shared by the desktop tests of every window with a
// list.

#include "DesktopTestSupport.h"

#include "platform/desktop/QtWindowSystem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace lorvane::desktop_testing {

class TableScrolling {
public:
    // The table `table` of `window`, shown on the desktop of `windows`; the
    // wheel turns `wheelAt` of the way across its columns.
    TableScrolling(Runtime& runtime, QtWindowSystem& windows, Window& window, TableView& table, double wheelAt = 0.5)
        : runtime_(runtime)
        , windows_(windows)
        , window_(window)
        , table_(table)
        , wheelAt_(wheelAt)
    {
    }

    // Checks the whole road; `name` names the screenshots.
    void reachesItsLastRowWithTheWheelAndTheKeys(const std::string& name)
    {
        using namespace std::chrono_literals;
        const int last = static_cast<int>(table_.numberOfRows()) - 1;
        ASSERT_GT(last + 1, static_cast<int>(table_.visibleRowCount())) << "a list longer than its place";
        const std::string id = hexId(windows_.nativeWindowId(window_));
        ASSERT_TRUE(waitFor(runtime_, [&] { return shown().last >= 0; }, 20s)) << "the widget shows no row";
        EXPECT_EQ(shown().first, 0);
        EXPECT_LT(shown().last, last);
        EXPECT_TRUE(shown().scrollBarShown) << "a list longer than its place shows a scroll bar";
        (void)runWhileLooping(runtime_, "xdotool windowactivate --sync " + id, 30s);

        // The wheel, down to the end and back; it selects nothing on its way.
        const int selected = table_.selectedRow();
        wheel(id, 5);
        EXPECT_TRUE(waitFor(runtime_, [&] { return shown().last == last; }, 20s))
            << "the wheel does not reach the last row: rows " << shown().first << " to " << shown().last << " of "
            << last + 1 << " in view";
        EXPECT_TRUE(waitFor(runtime_, [&] { return table_.isRowVisible(static_cast<size_t>(last)); }, 5s))
            << "the view does not follow the wheel";
        shot(name + "-wheel", id);
        wheel(id, 4);
        EXPECT_TRUE(waitFor(runtime_, [&] { return shown().first == 0; }, 20s)) << "the wheel does not come back";
        EXPECT_EQ(table_.selectedRow(), selected) << "the wheel changed the selection";

        // The keys, after a click on the first row: End, Home, then Down to
        // the last row.
        (void)runWhileLooping(runtime_, "xdotool mousemove --sync --window " + id + " " + firstRowPoint() + " click 1", 30s);
        ASSERT_TRUE(waitFor(runtime_, [&] { return table_.selectedRow() == 0 && shown().selected == 0; }, 20s))
            << "the click selects no row";
        (void)runWhileLooping(runtime_, "xdotool key End", 30s);
        EXPECT_TRUE(waitFor(runtime_, [&] { return shown().selected == last && shown().last == last; }, 20s))
            << "End does not reach the last row: row " << shown().selected << " selected, rows " << shown().first
            << " to " << shown().last << " in view";
        EXPECT_EQ(table_.selectedRow(), last);
        (void)runWhileLooping(runtime_, "xdotool key Home", 30s);
        EXPECT_TRUE(waitFor(runtime_, [&] { return shown().selected == 0 && shown().first == 0; }, 20s));
        (void)runWhileLooping(runtime_, "xdotool key --delay 15 --repeat " + std::to_string(last) + " Down", 60s);
        EXPECT_TRUE(waitFor(runtime_, [&] { return shown().selected == last && shown().last == last; }, 20s))
            << "Down does not reach the last row: row " << shown().selected << " selected, rows " << shown().first
            << " to " << shown().last << " in view";
        EXPECT_TRUE(table_.isRowVisible(static_cast<size_t>(last)));
        shot(name + "-keys", id);
    }

private:
    // A screenshot once the widget painted what it shows: the loop runs
    // the paints the scrolling posted.
    void shot(const std::string& name, const std::string& id)
    {
        (void)runWhileLooping(runtime_, "true", std::chrono::seconds(10));
        saveScreenshot(name, id);
    }

    QtWindowSystem::TableWidgetState shown() const
    {
        return windows_.tableWidgetStateForTesting(window_, table_).value_or(QtWindowSystem::TableWidgetState {});
    }

    void wheel(const std::string& id, int button)
    {
        const Rect place = table_.convertToWindow(table_.bounds());
        const int x = static_cast<int>(place.origin.x + place.size.width * wheelAt_);
        const int y = static_cast<int>(window_.contentRect().size.height - place.midY());
        (void)runWhileLooping(runtime_,
            "xdotool mousemove --sync --window " + id + " " + std::to_string(x) + " " + std::to_string(y)
                + " click --repeat 60 --delay 15 " + std::to_string(button),
            std::chrono::seconds(60));
    }

    // The middle of the first row's cell in the last column (a text cell in
    // every list of the program), below the header.
    std::string firstRowPoint() const
    {
        const Rect place = table_.convertToWindow(table_.bounds());
        const double top = window_.contentRect().size.height - place.maxY() + TableView::kBorder
            + (table_.isHeaderVisible() ? TableView::kHeaderHeight : 0) + TableView::kRowHeight / 2;
        return std::to_string(static_cast<int>(place.origin.x + place.size.width * 0.6)) + " "
            + std::to_string(static_cast<int>(top));
    }

    Runtime& runtime_;
    QtWindowSystem& windows_;
    Window& window_;
    TableView& table_;
    double wheelAt_;
};

}
