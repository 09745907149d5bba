#pragma once

// The log calls every part of the program uses:
//
//     DDLogError("Could not read %s: %s", path.c_str(), error.localizedDescription().c_str());
//     DDLogWarn(...)  DDLogInfo(...)  DDLogDebug(...)  DDLogVerbose(...)
//
// The format is a string literal with printf rules, checked at compile time
// (texts go in as `%s` with `.c_str()`); a format can never come from run-time
// data. Each call first tests its flag against the log mask of MyGlobals
// (MyGlobals::ddLogLevel()); when the flag is off nothing is formatted and the
// arguments are not evaluated. Otherwise the message carries the mask, the
// flag, context 0, the source file, the qualified function name and the line,
// and goes to DDLog: errors synchronously (the call returns once every logger
// has written it), all other flags asynchronously.
//
// Before the first logger is registered, messages go to standard error. A
// logger must never log through these calls; it reports its own failures with
// ConsoleLog.

#include "global/MyGlobals.h"
#include "logging/core/DDLog.h"
#include "platform/core/Value.h"

#include <cstdint>

namespace lorvane::logging_detail {

// The log mask as the call sites test it and record it.
inline uint64_t callSiteLogMask()
{
    return static_cast<uint32_t>(MyGlobals::ddLogLevel());
}

}

#define LORVANE_DDLOG_CALL(asynchronous, flag, format, ...)                                                  \
    do {                                                                                                     \
        const uint64_t lorvaneLogMask = ::lorvane::logging_detail::callSiteLogMask();                       \
        if (lorvaneLogMask & (flag))                                                                         \
            ::lorvane::DDLog::log(asynchronous, lorvaneLogMask, flag, 0, __FILE__, __PRETTY_FUNCTION__,      \
                __LINE__, ::lorvane::Value(), "" format __VA_OPT__(, ) __VA_ARGS__);                          \
    } while (false)

#define DDLogError(format, ...) \
    LORVANE_DDLOG_CALL(/*asynchronous=*/false, ::lorvane::MyGlobals::kLogFlagError, format __VA_OPT__(, ) __VA_ARGS__)
#define DDLogWarn(format, ...) \
    LORVANE_DDLOG_CALL(/*asynchronous=*/true, ::lorvane::MyGlobals::kLogFlagWarning, format __VA_OPT__(, ) __VA_ARGS__)
#define DDLogInfo(format, ...) \
    LORVANE_DDLOG_CALL(/*asynchronous=*/true, ::lorvane::MyGlobals::kLogFlagInfo, format __VA_OPT__(, ) __VA_ARGS__)
#define DDLogDebug(format, ...) \
    LORVANE_DDLOG_CALL(/*asynchronous=*/true, ::lorvane::MyGlobals::kLogFlagDebug, format __VA_OPT__(, ) __VA_ARGS__)
#define DDLogVerbose(format, ...) \
    LORVANE_DDLOG_CALL(/*asynchronous=*/true, ::lorvane::MyGlobals::kLogFlagVerbose, format __VA_OPT__(, ) __VA_ARGS__)
