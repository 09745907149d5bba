#pragma once

#include "platform/core/Assert.h"
#include "platform/web/LoadError.h"
#include "platform/web/WebResponse.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace lorvane {

// How a download the program asked for ended.
struct DownloadResult {
    WebResponse response {};
    // Set when the download failed; the file is then absent.
    std::optional<LoadError> error {};
    // Where the engine put the body: a file in a folder of the engine's own.
    // The engine deletes it when the completion returns: move it away inside
    // the completion to keep it.
    std::string temporaryFile {};
};

// The answer to a response decision (PageDelegate::decideResponse):
// - use: the frame shows the response (a response it cannot show fails with
//   LoadErrorKind::CannotShowMIMEType);
// - ignore: the body is dropped;
// - download: the engine downloads the body (with the page's cookies and
//   credentials) to a temporary file and calls the completion once, on the
//   main thread, on a later turn of the main loop; also when the page has
//   been closed meanwhile: a download belongs to the engine, not to the page.
// Ignore and download both end the frame's load with
// LoadErrorKind::FrameLoadInterrupted, as a policy change does.
//
// Value type.
class ResponseDecision {
public:
    enum class Kind { Use, Ignore, Download };
    using DownloadCompletion = std::function<void(const DownloadResult& result)>;

    static ResponseDecision use() { return ResponseDecision(Kind::Use, nullptr); }
    static ResponseDecision ignore() { return ResponseDecision(Kind::Ignore, nullptr); }
    static ResponseDecision download(DownloadCompletion completion)
    {
        LORVANE_ASSERT(completion);
        return ResponseDecision(Kind::Download, std::move(completion));
    }

    Kind kind() const { return kind_; }
    // Set for a download decision.
    const DownloadCompletion& downloadCompletion() const { return completion_; }

private:
    ResponseDecision(Kind kind, DownloadCompletion completion)
        : kind_(kind)
        , completion_(std::move(completion))
    {
    }

    Kind kind_;
    DownloadCompletion completion_;
};

}
