#pragma once

#include "platform/ui/Resources.h"

#include <map>
#include <string>

namespace lorvane {

// The headless machine's resources: the texts and images a test gives it.
// An image it does not know is absent; the application icon is the image
// "AppIcon" of 512 x 512 points.
//
// Threads: set up on the test's thread before use; read-only afterwards.
class HeadlessResources final : public Resources {
public:
    void setLocalizedString(std::string key, std::string text) { strings_[std::move(key)] = std::move(text); }
    void addImage(Image image) { images_[image.name] = image; }

    std::string localizedString(std::string_view key) const override;
    std::optional<Image> image(std::string_view name) const override;
    Image applicationIcon() const override { return { "AppIcon", { 512, 512 } }; }

private:
    std::map<std::string, std::string, std::less<>> strings_;
    std::map<std::string, Image, std::less<>> images_;
};

}
