#include "platform/desktop/DesktopResources.h"

#include <QSvgRenderer>

#include <array>
#include <cstdint>
#include <fstream>

namespace lorvane {

namespace {

// The pixel size in a PNG file's header (its signature, then the IHDR chunk's
// width and height, big-endian); nullopt when the file is not a PNG.
std::optional<Size> pngSize(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::array<unsigned char, 24> header {};
    if (!file.read(reinterpret_cast<char*>(header.data()), header.size()))
        return std::nullopt;
    constexpr std::array<unsigned char, 8> kSignature = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (!std::equal(kSignature.begin(), kSignature.end(), header.begin())
        || std::string(header.begin() + 12, header.begin() + 16) != "IHDR")
        return std::nullopt;
    auto number = [&](size_t at) {
        return static_cast<uint32_t>(header[at]) << 24 | static_cast<uint32_t>(header[at + 1]) << 16
            | static_cast<uint32_t>(header[at + 2]) << 8 | static_cast<uint32_t>(header[at + 3]);
    };
    const uint32_t width = number(16);
    const uint32_t height = number(20);
    if (width == 0 || height == 0)
        return std::nullopt;
    return Size { static_cast<double>(width), static_cast<double>(height) };
}

// The size an SVG drawing declares (its width and height, else its view
// box); nullopt when the file is no drawing Qt can render.
std::optional<Size> svgSize(const std::string& path)
{
    if (!std::ifstream(path))
        return std::nullopt;
    QSvgRenderer renderer(QString::fromStdString(path));
    const QSize size = renderer.defaultSize();
    if (!renderer.isValid() || size.isEmpty())
        return std::nullopt;
    return Size { static_cast<double>(size.width()), static_cast<double>(size.height()) };
}

// A name that stays inside the images folder.
bool plainName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

}

std::string DesktopResources::defaultFolder() { return LORVANE_RESOURCES_DIR; }

DesktopResources::DesktopResources(std::string folder)
    : folder_(std::move(folder))
{
}

std::string DesktopResources::localizedString(std::string_view key) const { return std::string(key); }

std::string DesktopResources::imageFile(std::string_view name) const
{
    if (!plainName(name))
        return {};
    const std::string base = folder_ + "/images/" + std::string(name);
    if (svgSize(base + ".svg"))
        return base + ".svg";
    return pngSize(base + ".png") ? base + ".png" : std::string();
}

std::optional<Image> DesktopResources::image(std::string_view name) const
{
    const std::string path = imageFile(name);
    if (path.empty())
        return std::nullopt;
    std::optional<Size> size = path.ends_with(".svg") ? svgSize(path) : pngSize(path);
    return Image { std::string(name), *size };
}

Image DesktopResources::applicationIcon() const
{
    std::optional<Image> icon = image("AppIcon");
    return icon ? *icon : Image { "AppIcon", { 128, 128 } };
}

}
