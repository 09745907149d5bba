#include "app/HUDController.h"

#include "app/CoveringWindows.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/WindowSystem.h"

namespace lorvane {

HUDController::HUDController(WindowSystem& windowSystem)
    : windowSystem_(windowSystem)
{
}

HUDController::~HUDController() = default;

void HUDController::showHUDProgressIndicator()
{
    if (!panel_) {
        const Size indicatorSize = ProgressIndicator::kSpinningSize;
        auto background = std::make_unique<View>(std::string(kBackgroundView), Rect(0, 0, kPanelSize, kPanelSize));
        background->setCornerRadius(kCornerRadius);
        background->setBackgroundColor(Color::lightGrayColor());
        auto& indicator = background->addSubview(std::make_unique<ProgressIndicator>(std::string(kProgressIndicator),
            Rect((kPanelSize - indicatorSize.width) / 2, (kPanelSize - indicatorSize.height) / 2, indicatorSize.width,
                indicatorSize.height)));
        indicator.startAnimation();
        panel_ = windowSystem_.createWindow(HUDPanel::spec(Rect(0, 0, kPanelSize, kPanelSize)));
        panel_->setBackgroundColor(Color::clearColor());
        panel_->setOpaque(false);
        panel_->setAlphaValue(kAlpha);
        panel_->setContentView(std::move(background));
    }
    panel_->center();
    panel_->setLevel(kModalPanelWindowLevel);
    panel_->makeKeyAndOrderFront();
}

void HUDController::hideHUDProgressIndicator()
{
    if (panel_)
        panel_->orderOut();
}

}
