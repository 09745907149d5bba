#include "platform/system/ProcessInspection.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>

namespace lorvane {

bool ProcessInspection::forbidBySameUser(Error* error)
{
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0)
        return true;
    int code = errno;
    setError(error, Error::make(kErrorDomain, code,
        "Other programs of this user could not be kept out of Lorvane's memory", std::strerror(code)));
    return false;
}

bool ProcessInspection::forbiddenBySameUser()
{
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

}
