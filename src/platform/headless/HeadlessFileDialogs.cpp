#include "platform/headless/HeadlessFileDialogs.h"

namespace lorvane {

std::optional<HeadlessFileDialogs::Answer> HeadlessFileDialogs::take(Kind kind)
{
    const char* name = kind == Kind::Open ? "open panel" : "save panel";
    if (script_.empty() || script_.front().kind != kind) {
        if (failureHandler_)
            failureHandler_(std::string("a ") + name + " was shown that nobody answered");
        return std::nullopt;
    }
    Answer answer = std::move(script_.front());
    script_.pop_front();
    return answer;
}

std::optional<std::string> HeadlessFileDialogs::runOpenPanel(const OpenPanelRequest& request)
{
    openPanels_.push_back(request);
    std::optional<Answer> answer = take(Kind::Open);
    return answer ? answer->path : std::nullopt;
}

std::optional<std::string> HeadlessFileDialogs::runSavePanel(const SavePanelRequest& request)
{
    savePanels_.push_back(request);
    std::optional<Answer> answer = take(Kind::Save);
    if (!answer || !answer->path)
        return std::nullopt;
    std::string path = *answer->path;
    if (!path.starts_with('/'))
        path = request.folder.value_or(documentsFolder()) + "/" + path;
    return path;
}

}
