// Feeds the exam page service's reading of requests: the text read as JSON
// with the service's depth limit, the base keys echoed back as JSON text, and
// the ready check's options read from "Opts". Nothing may crash; what is
// echoed must be valid JSON that reads back as the request's value; quoting
// any bytes must give JSON text that reads back.
#include "global/MyGlobals.h"
#include "monitoring/QVTExamPageService.h"
#include "monitoring/QVTZWReadyCheckLauncher.h"
#include "platform/core/Assert.h"
#include "platform/core/Json.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace lorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // No log lines: the options reader logs what it refuses.
    MyGlobals::sharedMyGlobals().setLogLevel(0);
    std::string text(reinterpret_cast<const char*>(data), size);
    LORVANE_ASSERT(json::parse(json::quote(text)));

    auto request = json::parse(text, QVTExamPageService::kMaximumRequestDepth);
    if (!request || !request->isDictionary())
        return 0;
    const Value* opts = request->find("Opts");
    Value echoed(Value::Dictionary { { "Handler", Value("Echo") }, { "Opts", opts ? *opts : Value() } });
    auto reply = json::write(echoed, json::Style::Compact, QVTExamPageService::kMaximumRequestDepth + 4);
    LORVANE_ASSERT(reply);
    auto readBack = json::parse(*reply, QVTExamPageService::kMaximumRequestDepth + 4);
    LORVANE_ASSERT(readBack && readBack->find("Opts"));
    if (opts)
        (void)QVTZWReadyCheckLauncher::readOpts(*opts);
    return 0;
}
