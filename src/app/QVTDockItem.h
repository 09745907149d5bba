#pragma once

#include "app/QVTDockItemMenu.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class ImageView;
class Label;
class PowerSourceObservation;
class PowerSources;
struct PowerSource;

// An entry of the dock bar: an icon item (title, icon, highlighted icon,
// tool tip, menu, action) that the bar shows as a QVTDockItemButton, or an
// item that brings its own view (the clock, the battery).
//
// Threads: main thread only. Lifetime: owned by the dock bar that shows it.
class QVTDockItem {
public:
    QVTDockItem(std::string title, std::optional<Image> icon, std::optional<Image> highlightedIcon, std::string toolTip,
        std::shared_ptr<QVTDockItemMenu> menu, std::function<void()> action);
    virtual ~QVTDockItem();
    QVTDockItem(const QVTDockItem&) = delete;
    QVTDockItem& operator=(const QVTDockItem&) = delete;

    const std::string& title() const { return title_; }
    const std::optional<Image>& icon() const { return icon_; }
    const std::optional<Image>& highlightedIcon() const { return highlightedIcon_; }
    const std::string& toolTip() const { return toolTip_; }
    const std::shared_ptr<QVTDockItemMenu>& menu() const { return menu_; }
    const std::function<void()>& action() const { return action_; }

    // The item's own view, made once for the bar (which owns it then); null
    // for an icon item.
    virtual std::unique_ptr<View> makeView() { return nullptr; }

private:
    std::string title_;
    std::optional<Image> icon_;
    std::optional<Image> highlightedIcon_;
    std::string toolTip_;
    std::shared_ptr<QVTDockItemMenu> menu_;
    std::function<void()> action_;
};

// The clock: the time of day ("HH:mm", local time) in a font of 0.375 times
// the bar's height, refreshed at every full minute (each firing aims at the
// next full minute, so the clock never drifts).
class QVTDockItemTime final : public QVTDockItem {
public:
    // The width the clock's field has in a bar of the default height 40.
    static constexpr double kPreferredMaxLayoutWidth = 60;

    QVTDockItemTime(Runtime& runtime, std::string toolTip);

    std::unique_ptr<View> makeView() override;
    // Sizes the field for a bar of `taskBarHeight`, shows the time and
    // starts the minute timer.
    void startDisplayingTime(double taskBarHeight);
    // The timer's firing: the time shown again, the next firing at the next
    // full minute.
    void timerFireMethod();

    std::string timeText() const;
    // The delay from `now` to the next full minute (a full minute gives the
    // following one).
    static Duration delayToNextFullMinute(Date now);

private:
    void scheduleNextFiring();

    Runtime& runtime_;
    double taskBarHeight_ = 40;
    Label* timeTextField_ = nullptr;
    std::unique_ptr<Timer> clockTimer_;
};

// The battery: an outline image ("QVTBatteryIcon", "QVTBatteryIcon_charging"
// on external power) with a fill bar that covers (level + 10) / 110 of its
// width, green, orange or red by the warning level, and a tool tip with the
// level and the remaining time; refreshed at every full minute, and as soon
// as the system tells that a power source changed (the adapter plugged in or
// out: told on a serial queue of its own, handed to the main thread).
class QVTDockItemBattery final : public QVTDockItem {
public:
    // The view's width and the battery image's height in a bar of height 40.
    static constexpr double kItemSize = 40;
    static constexpr double kImageHeight = 20;

    QVTDockItemBattery(Runtime& runtime, PowerSources& powerSources);
    ~QVTDockItemBattery() override;

    // Percent of the first battery that reports its charge, within 0...100;
    // -1 when the machine has none (or it reports no usable charge).
    double batteryLevel();
    static double batteryLevelOfSources(const std::vector<PowerSource>& sources);
    // "Battery Level 57% (1:05 Remaining)" and its other forms.
    static std::string toolTipText(double level, double secondsRemaining);
    static Color fillColor(int warningLevel, double level);

    std::unique_ptr<View> makeView() override;
    void startDisplayingBattery(double taskBarHeight);
    void displayBatteryPercentage();

    // The fill bar's frame inside the view now.
    Rect fillFrame() const;

private:
    void setPowerIcon();
    void scheduleNextFiring();
    // The system tells power source changes; the icon and the level follow.
    void powerSourceMonitoringCallbackMethod();

    Runtime& runtime_;
    PowerSources& powerSources_;
    double dockScale_ = 1;
    View* view_ = nullptr;
    View* backgroundView_ = nullptr;
    ImageView* batteryIconButton_ = nullptr;
    std::unique_ptr<Timer> batteryTimer_;
    std::unique_ptr<PowerSourceObservation> powerSourceMonitoringLoop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
