#include "platform/desktop/DesktopResources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace lorvane {
namespace {

TEST(DesktopResourcesTest, ImagesAreTheDrawingsAndPicturesOfTheResourcesAtTheirSize)
{
    DesktopResources resources(LORVANE_RESOURCES_DIR);
    struct Case {
        const char* name;
        std::optional<Size> size;
    };
    const Case cases[] = {
        { "AboutQVT", Size { 420, 280 } },
        { "ExamIcon", Size { 16, 16 } },
        { "BrowserIcon", Size { 16, 16 } },
        { "QVTReloadIcon", Size { 64, 64 } },
        { "QVTBatteryIcon", Size { 40, 20 } },
        { "NoSuchImage", std::nullopt },
        { "../images/AboutQVT", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Image> image = resources.image(c.name);
        ASSERT_EQ(image.has_value(), c.size.has_value());
        if (image) {
            EXPECT_EQ(image->name, c.name);
            EXPECT_EQ(image->size, *c.size);
            EXPECT_FALSE(resources.imageFile(c.name).empty());
        }
    }
    EXPECT_EQ(resources.applicationIcon(), (Image { "AppIcon", { 128, 128 } }));
    EXPECT_EQ(resources.localizedString("Quit Lorvane"), "Quit Lorvane");
}

// Every image the dock and its menu name is a drawing of the resources (so
// it renders sharp at any size); how they look on the screen is
// QtWindowSystemTest's.
TEST(DesktopResourcesTest, EveryImageOfTheDockIsADrawing)
{
    DesktopResources resources(LORVANE_RESOURCES_DIR);
    for (const char* name : { "AppIcon", "QVTShutDownIcon", "QVTShutDownIconHighlighted", "QVTSkipBackIcon",
             "QVTSkipBackIconHighlighted", "QVTReloadIcon", "QVTReloadIconHighlighted", "QVTBatteryIcon",
             "QVTBatteryIcon_charging", "ExamIcon", "BrowserIcon" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(resources.image(name)) << "missing from the resources";
        EXPECT_TRUE(resources.imageFile(name).ends_with(".svg"));
    }
}

TEST(DesktopResourcesTest, AFileThatIsNoPNGIsNoImage)
{
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("lorvane-resources-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "images");
    std::ofstream(folder / "images" / "Broken.png") << "not a picture at all, but long enough";
    std::ofstream(folder / "images" / "Short.png") << "\x89PNG";
    std::ofstream(folder / "images" / "Scribble.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect";
    DesktopResources resources(folder.string());
    EXPECT_FALSE(resources.image("Broken"));
    EXPECT_FALSE(resources.image("Short"));
    EXPECT_FALSE(resources.image("Scribble")) << "no drawing";
    EXPECT_EQ(resources.applicationIcon().name, "AppIcon") << "a stand-in size without the file";
    std::filesystem::remove_all(folder);
}

}
}
