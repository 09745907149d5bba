// The program as the end-to-end roads run it: the shipped program, whose log
// uploads go where the road's environment says (LORVANE_LOG_UPLOAD_URL, and
// LORVANE_LOG_UPLOAD_CA for the endpoint's trust anchors), so that a road
// receives them on a server of its own. Only this test build links it: the
// shipped program reads neither variable.

#include "logging/QVTLogUploader.h"

#include <cstdlib>
#include <optional>

namespace {

struct UploadEndpointFromEnvironment {
    UploadEndpointFromEnvironment()
    {
        const char* url = std::getenv("LORVANE_LOG_UPLOAD_URL");
        if (!url || !*url)
            return;
        lorvane::QVTLogUploadEndpoint endpoint { url, std::nullopt };
        if (const char* caFile = std::getenv("LORVANE_LOG_UPLOAD_CA"); caFile && *caFile)
            endpoint.caFile = caFile;
        lorvane::QVTLogUploader::setUploadEndpointForTesting(endpoint);
    }
};

const UploadEndpointFromEnvironment gUploadEndpointFromEnvironment;

}
