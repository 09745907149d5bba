#include "platform/system/MediaAccessLinux.h"

#include "platform/runtime/Runtime.h"

namespace lorvane {

MediaAuthorization MediaAccessLinux::authorization(MediaKind)
{
    return MediaAuthorization::Authorized;
}

void MediaAccessLinux::requestAccess(MediaKind, std::function<void(bool granted)> completion)
{
    Runtime::shared().globalQueue().async([completion = std::move(completion)] { completion(true); });
}

bool MediaAccessLinux::screenCaptureAllowed()
{
    return true;
}

}
