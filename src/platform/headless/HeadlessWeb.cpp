#include "platform/headless/HeadlessWeb.h"

#include <utility>

namespace lorvane {

HeadlessWeb::HeadlessWeb()
{
    HeadlessResource blank;
    blank.statusCode = 0;
    serve("about:blank", std::move(blank));
}

void HeadlessWeb::serve(const std::string& url, HeadlessResource resource)
{
    resources_.insert_or_assign(url, std::move(resource));
}

const HeadlessResource* HeadlessWeb::find(std::string_view url) const
{
    const auto found = resources_.find(url.substr(0, url.find('#')));
    return found == resources_.end() ? nullptr : &found->second;
}

// static
std::string HeadlessWeb::defaultFilename(std::string_view url)
{
    // A "data:" URL has no path to name its download.
    if (url.starts_with("data:"))
        return "download";
    url = url.substr(0, url.find_first_of("?#"));
    const size_t authority = url.find("://");
    const size_t pathStart = url.find('/', authority == std::string_view::npos ? 0 : authority + 3);
    if (pathStart == std::string_view::npos)
        return "download";
    const std::string_view name = url.substr(url.rfind('/') + 1);
    return name.empty() ? "download" : std::string(name);
}

void HeadlessWeb::setCertificate(const std::string& host, HeadlessCertificate certificate)
{
    certificates_.insert_or_assign(host, std::move(certificate));
}

HeadlessCertificate HeadlessWeb::certificate(std::string_view host) const
{
    const auto found = certificates_.find(host);
    return found == certificates_.end() ? HeadlessCertificate {} : found->second;
}

}
