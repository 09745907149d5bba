#include "platform/desktop/X11DisplayClients.h"

#include "platform/desktop/Unsupported.h"

#include <cstdlib>
#include <string>
#include <xcb/res.h>
#include <xcb/xcb.h>

namespace lorvane::x11 {

std::optional<std::vector<int32_t>> displayClientProcesses(xcb_connection_t* connection, Error* error)
{
    auto fail = [error](std::string reason) -> std::optional<std::vector<int32_t>> {
        setError(error, Error::make(std::string(kDesktopErrorDomain), kUnsupportedErrorCode,
                            "unsupported: the X server does not tell its clients' processes", std::move(reason)));
        return std::nullopt;
    };
    if (!connection)
        return fail("no X11 connection");
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_res_id);
    if (!extension || !extension->present)
        return fail("no X Resource extension");
    // Client 0 with the pid mask: every client's pid.
    xcb_res_client_id_spec_t spec { 0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID };
    xcb_generic_error_t* failure = nullptr;
    xcb_res_query_client_ids_reply_t* reply
        = xcb_res_query_client_ids_reply(connection, xcb_res_query_client_ids(connection, 1, &spec), &failure);
    if (!reply) {
        std::free(failure);
        return fail("the X Resource extension refused the query of its clients");
    }
    std::vector<int32_t> pids;
    for (xcb_res_client_id_value_iterator_t ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem;
         xcb_res_client_id_value_next(&ids)) {
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)
            && xcb_res_client_id_value_value_length(ids.data) >= 1)
            pids.push_back(static_cast<int32_t>(*xcb_res_client_id_value_value(ids.data)));
    }
    std::free(reply);
    return pids;
}

bool resourceExtensionAnswers(xcb_connection_t* connection)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_res_id);
    if (!extension || !extension->present)
        return false;
    xcb_res_query_version_reply_t* version
        = xcb_res_query_version_reply(connection, xcb_res_query_version(connection, 1, 2), nullptr);
    const bool answers
        = version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
    std::free(version);
    return answers;
}

std::vector<int32_t> windowClientProcesses(xcb_connection_t* connection, const std::vector<uint32_t>& windows)
{
    std::vector<int32_t> pids(windows.size(), 0);
    std::vector<xcb_res_query_client_ids_cookie_t> cookies;
    for (uint32_t window : windows) {
        xcb_res_client_id_spec_t spec { window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID };
        cookies.push_back(xcb_res_query_client_ids(connection, 1, &spec));
    }
    for (size_t i = 0; i < cookies.size(); ++i) {
        xcb_res_query_client_ids_reply_t* reply = xcb_res_query_client_ids_reply(connection, cookies[i], nullptr);
        if (!reply)
            continue;
        for (xcb_res_client_id_value_iterator_t ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem;
             xcb_res_client_id_value_next(&ids)) {
            if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)
                && xcb_res_client_id_value_value_length(ids.data) >= 1)
                pids[i] = static_cast<int32_t>(*xcb_res_client_id_value_value(ids.data));
        }
        std::free(reply);
    }
    return pids;
}

}
