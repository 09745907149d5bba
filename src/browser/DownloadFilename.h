#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// Names of downloaded files. A name a page or server proposes is untrusted:
// it becomes one path component that stays inside the download folder.
//
// Pure; any thread.
namespace DownloadFilename {

// The name made safe: "/" and "\" become "_", NUL and other control
// characters are dropped, blanks at both ends trimmed, and a name that is
// then empty, "." or ".." becomes "download". Names longer than 200 bytes
// are cut (at a character boundary) keeping their extension, so that the
// collision suffix still fits the file system's 255.
std::string safe(std::string_view proposed);

// The name for the n-th collision (n from 1): "base-n.extension" of the
// name's base and extension; a name without extension gets "base-n." (the
// dot is always written).
std::string collisionName(std::string_view name, int n);

// The extension after the last "." of the name's last component ("" for none).
std::string pathExtension(std::string_view path);

// The file name extension of a MIME type ("image/png" => "png"), nullopt
// for a type without a known one.
std::optional<std::string> preferredExtensionForMIMEType(std::string_view mimeType);

// The media type a "data:" URL names, in lower case and without parameters
// ("data:application/pdf;base64,..." => "application/pdf"); "text/plain"
// when it names none; nullopt for a URL that is no "data:" URL.
std::optional<std::string> mediaTypeOfDataURL(std::string_view url);

// The name (or "download" when it is empty) ending in "." and the extension:
// appended unless the name ends so already (ASCII letter case ignored).
std::string nameWithExtension(std::string_view name, std::string_view extension);

}

}
