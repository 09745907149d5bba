#include "app/QVTDockItem.h"

#include "logging/core/Log.h"
#include "platform/core/DateFormat.h"
#include "platform/system/PowerSources.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lorvane {
namespace {

constexpr double kMinute = 60;
constexpr const char* kPowerSourceQueueLabel = "org.tarnwick.QVT.powerSources";

Duration seconds(double value)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

}

QVTDockItem::QVTDockItem(std::string title, std::optional<Image> icon, std::optional<Image> highlightedIcon,
    std::string toolTip, std::shared_ptr<QVTDockItemMenu> menu, std::function<void()> action)
    : title_(std::move(title))
    , icon_(std::move(icon))
    , highlightedIcon_(std::move(highlightedIcon))
    , toolTip_(std::move(toolTip))
    , menu_(std::move(menu))
    , action_(std::move(action))
{
}

QVTDockItem::~QVTDockItem() = default;

// Clock ---------------------------------------------------------------------------------------------------

QVTDockItemTime::QVTDockItemTime(Runtime& runtime, std::string toolTip)
    : QVTDockItem({}, std::nullopt, std::nullopt, std::move(toolTip), nullptr, nullptr)
    , runtime_(runtime)
{
}

std::unique_ptr<View> QVTDockItemTime::makeView()
{
    auto field = std::make_unique<Label>("timeTextField", Rect(0, 0, kPreferredMaxLayoutWidth, 20));
    field->setAlignment(TextAlignment::Center);
    field->setToolTip(toolTip());
    timeTextField_ = field.get();
    return field;
}

Duration QVTDockItemTime::delayToNextFullMinute(Date now)
{
    double next = (std::floor(now.secondsSince1970 / kMinute) + 1) * kMinute;
    return seconds(next - now.secondsSince1970);
}

std::string QVTDockItemTime::timeText() const
{
    return dateformat::format(runtime_.wallNow(), "HH:mm", dateformat::TimeZone::Local);
}

void QVTDockItemTime::startDisplayingTime(double taskBarHeight)
{
    taskBarHeight_ = taskBarHeight;
    if (timeTextField_) {
        const double scale = 0.025 * taskBarHeight;
        const double fontSize = 0.375 * taskBarHeight;
        timeTextField_->setFrame(Rect(0, 0, kPreferredMaxLayoutWidth * scale, std::ceil(fontSize * 1.4)));
        AttributedString text;
        text.append(timeText(), Font { {}, fontSize, FontWeight::Regular });
        timeTextField_->setAttributedStringValue(std::move(text));
    }
    scheduleNextFiring();
}

void QVTDockItemTime::scheduleNextFiring()
{
    clockTimer_ = runtime_.scheduleMainTimer(delayToNextFullMinute(runtime_.wallNow()), Duration::zero(),
        RunLoopMode::Default, [this] { timerFireMethod(); });
}

void QVTDockItemTime::timerFireMethod()
{
    if (timeTextField_) {
        AttributedString text;
        text.append(timeText(), Font { {}, 0.375 * taskBarHeight_, FontWeight::Regular });
        timeTextField_->setAttributedStringValue(std::move(text));
    }
    scheduleNextFiring();
}

// Battery -------------------------------------------------------------------------------------------------

QVTDockItemBattery::QVTDockItemBattery(Runtime& runtime, PowerSources& powerSources)
    : QVTDockItem({}, std::nullopt, std::nullopt, "Battery Status", nullptr, nullptr)
    , runtime_(runtime)
    , powerSources_(powerSources)
{
}

QVTDockItemBattery::~QVTDockItemBattery()
{
    // No change is told once this returns.
    powerSourceMonitoringLoop_.reset();
}

double QVTDockItemBattery::batteryLevelOfSources(const std::vector<PowerSource>& sources)
{
    for (const PowerSource& source : sources) {
        if (source.kind != PowerSource::Kind::InternalBattery || !source.present)
            continue;
        if (!source.currentCapacity || !source.maxCapacity) {
            DDLogError("Error in IOPSGetPowerSourceDescription");
            continue;
        }
        // A battery that reports no full charge has no level; one that
        // reports more than full is full.
        if (*source.maxCapacity <= 0)
            return -1;
        return std::clamp(*source.currentCapacity * 100 / *source.maxCapacity, 0.0, 100.0);
    }
    return -1;
}

double QVTDockItemBattery::batteryLevel()
{
    std::vector<PowerSource> sources = powerSources_.sources();
    if (sources.empty()) {
        DDLogDebug("Error in CFArrayGetCount");
        return -1;
    }
    return batteryLevelOfSources(sources);
}

std::string QVTDockItemBattery::toolTipText(double level, double secondsRemaining)
{
    std::string suffix;
    if (secondsRemaining == kPowerTimeRemainingUnlimited) {
        suffix = " (Connected to Power Source)";
    } else if (secondsRemaining >= 0) {
        const long minutes = static_cast<long>(secondsRemaining / 60);
        char text[64];
        std::snprintf(text, sizeof text, " (%ld:%02ld Remaining)", minutes / 60, minutes % 60);
        suffix = text;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Battery Level %.f%%", level);
    return text + suffix;
}

Color QVTDockItemBattery::fillColor(int warningLevel, double level)
{
    if (warningLevel == kBatteryWarningFinal)
        return Color::redColor();
    if (warningLevel == kBatteryWarningEarly)
        return Color::orangeColor();
    return level >= 10 ? Color::greenColor() : Color::orangeColor();
}

std::unique_ptr<View> QVTDockItemBattery::makeView()
{
    auto view = std::make_unique<View>("qvtDockItemBattery", Rect(0, 0, kItemSize, kImageHeight));
    view->setToolTip(toolTip());
    auto background = std::make_unique<View>("backgroundView", Rect());
    backgroundView_ = &view->addSubview(std::move(background));
    auto image = std::make_unique<ImageView>("batteryIconButton", Rect(0, 0, kItemSize, kImageHeight));
    batteryIconButton_ = &view->addSubview(std::move(image));
    view_ = view.get();
    return view;
}

Rect QVTDockItemBattery::fillFrame() const
{
    return backgroundView_ ? backgroundView_->frame() : Rect();
}

void QVTDockItemBattery::startDisplayingBattery(double taskBarHeight)
{
    dockScale_ = 0.025 * taskBarHeight;
    if (view_) {
        const Rect frame(0, 0, kItemSize * dockScale_, kImageHeight * dockScale_);
        view_->setFrame(frame);
        batteryIconButton_->setFrame(frame);
    }
    setPowerIcon();
    displayBatteryPercentage();
    scheduleNextFiring();
    if (powerSourceMonitoringLoop_)
        return;
    Error error;
    powerSourceMonitoringLoop_ = powerSources_.observeChanges(runtime_.createSerialQueue(kPowerSourceQueueLabel),
        [&runtime = runtime_, alive = std::weak_ptr<bool>(alive_), this] {
            runtime.mainQueue().async([alive, this] {
                if (alive.lock())
                    powerSourceMonitoringCallbackMethod();
            });
        },
        &error);
    if (!powerSourceMonitoringLoop_)
        DDLogWarn("Power source changes are not observed, the battery shows them at the next full minute: %s",
            error.localizedDescription.c_str());
}

void QVTDockItemBattery::powerSourceMonitoringCallbackMethod()
{
    setPowerIcon();
    displayBatteryPercentage();
}

void QVTDockItemBattery::scheduleNextFiring()
{
    batteryTimer_ = runtime_.scheduleMainTimer(
        QVTDockItemTime::delayToNextFullMinute(runtime_.wallNow()), Duration::zero(), RunLoopMode::Default, [this] {
            // The power state too, in case the system told no change.
            setPowerIcon();
            displayBatteryPercentage();
            scheduleNextFiring();
        });
}

void QVTDockItemBattery::setPowerIcon()
{
    if (!batteryIconButton_)
        return;
    const bool connected = powerSources_.timeRemainingEstimate() == kPowerTimeRemainingUnlimited;
    batteryIconButton_->setImage(Image { connected ? "QVTBatteryIcon_charging" : "QVTBatteryIcon",
        batteryIconButton_->frame().size });
}

void QVTDockItemBattery::displayBatteryPercentage()
{
    if (!view_)
        return;
    const double level = std::max(batteryLevel(), 0.0);
    // The fill's insets in the outline image (leading, trailing up to the
    // tip, top and bottom), scaled with the bar.
    const double leading = 2 * dockScale_;
    const double trailing = 4 * dockScale_;
    const double vertical = 2 * dockScale_;
    const Rect bounds = view_->bounds();
    const double width = bounds.size.width - (leading + trailing);
    const double trailingConstant = trailing + width * (100 - level) / 110;
    backgroundView_->setFrame(Rect(leading, vertical, bounds.size.width - leading - trailingConstant,
        bounds.size.height - 2 * vertical));
    backgroundView_->setBackgroundColor(fillColor(powerSources_.batteryWarningLevel(), level));
    batteryIconButton_->setToolTip(toolTipText(level, powerSources_.timeRemainingEstimate()));
}

}
