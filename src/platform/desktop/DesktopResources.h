#pragma once

#include "platform/ui/Resources.h"

#include <string>

namespace lorvane {

// The program's resources on the desktop: the images are the SVG drawings
// (preferred) and PNG pictures of the resources folder's "images" (the name
// is the file's name without ".svg" or ".png"; the natural size is the size
// a drawing declares, a picture's pixel size); the application icon is
// "AppIcon" there.
// The texts are the program's own English ones: the table answers each key
// itself (no translations are shipped).
//
// Threads: any thread (read-only; the folder is read on each call).
class DesktopResources final : public Resources {
public:
    // The folder the build configured (LORVANE_RESOURCES_DIR).
    static std::string defaultFolder();

    explicit DesktopResources(std::string folder);

    std::string localizedString(std::string_view key) const override;
    std::optional<Image> image(std::string_view name) const override;
    Image applicationIcon() const override;

    // The file of the named image; empty when there is none. For the window
    // system, which draws it.
    std::string imageFile(std::string_view name) const;

private:
    std::string folder_;
};

}
