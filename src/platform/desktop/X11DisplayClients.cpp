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

}
