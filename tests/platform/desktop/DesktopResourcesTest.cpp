#include "platform/desktop/DesktopResources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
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

// Every image the program's sources name is in the resources: the names
// the sources give images (an Image made of a name, a pane's image, the
// resources asked for a name, a constant naming an icon or image), found by
// reading the sources themselves, so that an image named anywhere later is
// asked for here too.
TEST(DesktopResourcesTest, EveryImageTheSourcesNameIsInTheResources)
{
    const std::regex patterns[] = {
        std::regex(R"re(imageName\(\) const override \{ return "([^"]+)")re"),
        std::regex(R"re(\bimage\(\s*"([^"]+)"\s*\))re"),
        std::regex(R"re(constexpr std::string_view k\w*(?:Icon|Image)\w* = "([^"]+)")re"),
    };
    // An Image's name: every text in its first member (a choice between names included).
    const std::regex imageMade(R"re(Image\s*\{\s*([^,{}]*))re");
    const std::regex text(R"re("([^"]+)")re");
    // Not images: the alert's image view is named "alertIcon", and the alert
    // signs are drawn from the desktop style's own pictures.
    const std::set<std::string> notResources { "alertIcon", "alertWarning", "alertInformational", "alertCritical" };
    std::map<std::string, std::string> named; // name -> a file naming it
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(LORVANE_SOURCE_DIR) + "/src")) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file() || !(path.ends_with(".cpp") || path.ends_with(".h")))
            continue;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            if (line.find("mage") == std::string::npos && line.find("Icon") == std::string::npos)
                continue;
            for (const std::regex& pattern : patterns) {
                for (auto match = std::sregex_iterator(line.begin(), line.end(), pattern); match != std::sregex_iterator();
                     ++match)
                    named.emplace((*match)[1].str(), path);
            }
            for (auto match = std::sregex_iterator(line.begin(), line.end(), imageMade); match != std::sregex_iterator();
                 ++match) {
                const std::string member = (*match)[1].str();
                for (auto name = std::sregex_iterator(member.begin(), member.end(), text); name != std::sregex_iterator();
                     ++name)
                    named.emplace((*name)[1].str(), path);
            }
        }
    }
    // The reading finds names of each kind.
    for (const char* known : { "NSPreferencesGeneral", "MenuTriangleDown", "QVTShutDownIcon", "QVTBatteryIcon_charging",
             "ExamIcon", "AboutQVT" })
        EXPECT_TRUE(named.contains(known)) << known;
    DesktopResources resources(LORVANE_RESOURCES_DIR);
    for (const auto& [name, file] : named) {
        if (notResources.contains(name))
            continue;
        EXPECT_TRUE(resources.image(name)) << name << " (named in " << file << ") is missing from the resources";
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
