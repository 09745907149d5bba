#include "preferences/QVTUIUserDefaultsController.h"

#include <algorithm>

namespace lorvane {

namespace {

struct OptionList {
    std::string_view name;
    std::vector<std::string_view> titles;
};

const std::vector<OptionList>& optionLists()
{
    static const std::vector<OptionList> kLists = {
        { "org_tarnwick_QVT_newBrowserWindowByLinkPolicies",
            { "get generally blocked", "open in same window", "open in new window" } },
        { "org_tarnwick_QVT_newBrowserWindowByScriptPolicies",
            { "get generally blocked", "open in same window", "open in new window" } },
        { "org_tarnwick_QVT_browserUserAgentEnvironments",
            { "Standard user agent", "Win: User agent for desktop mode", "Win: User agent for touch/tablet mode",
                "iOS User agent" } },
        { "org_tarnwick_QVT_chooseFileToUploadPolicies",
            { "manually with file requester", "by attempting to upload same file downloaded before",
                "by only allowing to upload the same file downloaded before" } },
        { "org_tarnwick_QVT_certificateTypes", { "SSL Certificate", "Identity", "CA Certificate", "Debug Certificate" } },
        { "org_tarnwick_QVT_SSLCertificateTypes", { "SSL Certificate", "CA Certificate", "Debug Certificate" } },
        { "org_tarnwick_QVT_cryptoIdentities", { "Fetching identities" } },
        { "org_tarnwick_QVT_browserWindowPositionings", { "Left", "Center", "Right" } },
        { "org_tarnwick_QVT_browserWindowShowURLPolicies",
            { "Never", "Only on load error", "Before receiving title", "Always" } },
        { "org_tarnwick_QVT_qvtServicePolicies",
            { "allow to use QVT without service", "warn when service is not running",
                "allow to use QVT only with service" } },
        { "org_tarnwick_QVT_URLFilterRuleActions", { "block", "allow" } },
        { "org_tarnwick_QVT_logLevels", { "Error", "Warning", "Info", "Debug", "Verbose" } },
        { "org_tarnwick_QVT_minMacOSVersions",
            { "OS X 10.7 Lion", "OS X 10.8 Mountain Lion", "OS X 10.9 Mavericks", "OS X 10.10 Yosemite",
                "OS X 10.11 El Capitan", "macOS 10.12 Sierra", "macOS 10.13 High Sierra", "macOS 10.14 Mojave" } },
        // The system a process entry is for: 0 is this program's own, which
        // is Linux here; 1 is Windows.
        { "org_tarnwick_QVT_operatingSystems", { "Linux", "Windows" } },
        { "org_tarnwick_QVT_allowiOSBetaVersions", { "None", "iOS 14" } },
        { "org_tarnwick_QVT_mobileStatusBarAppearances", { "None", "White on Black", "Black on White" } },
        { "org_tarnwick_QVT_mobileStatusBarAppearancesExtended",
            { "None", "White on Black", "Black on White", "None - Black", "None - White" } },
    };
    return kLists;
}

}

QVTUIUserDefaultsController& QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController()
{
    static QVTUIUserDefaultsController controller;
    return controller;
}

std::optional<std::vector<std::string>> QVTUIUserDefaultsController::optionList(std::string_view name) const
{
    const std::vector<OptionList>& lists = optionLists();
    auto found = std::find_if(lists.begin(), lists.end(), [name](const OptionList& list) { return list.name == name; });
    if (found == lists.end())
        return std::nullopt;
    return std::vector<std::string>(found->titles.begin(), found->titles.end());
}

std::vector<std::string> QVTUIUserDefaultsController::optionListNames()
{
    std::vector<std::string> names;
    for (const OptionList& list : optionLists())
        names.emplace_back(list.name);
    return names;
}

std::optional<std::string> QVTUIUserDefaultsController::titleAtIndex(std::string_view name, int64_t index) const
{
    std::optional<std::vector<std::string>> list = optionList(name);
    if (!list || index < 0 || static_cast<uint64_t>(index) >= list->size())
        return std::nullopt;
    return (*list)[static_cast<size_t>(index)];
}

std::vector<QVTUIUserDefaultsController::ProxyProtocol> QVTUIUserDefaultsController::org_tarnwick_QVT_proxyProtocols() const
{
    return {
        { "proxyAutoDiscoveryEnable", "Auto Proxy Discovery" },
        { "proxyAutoConfigEnable", "Automatic Proxy Configuration" },
        { "HTTPEnable", "Web Proxy (HTTP)" },
        { "HTTPSEnable", "Secure Web Proxy (HTTPS)" },
        { "FTPEnable", "FTP Proxy" },
        { "SOCKSEnable", "SOCKS Proxy" },
        { "RTSPEnable", "Streaming Proxy (RTSP)" },
    };
}

}
