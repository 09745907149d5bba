#pragma once

#include "platform/ui/FileDialogs.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The file panels of the headless machine, as a test scripts them: each
// panel takes the next scripted answer (a path, or nullopt for Cancel) and
// every request is recorded. A panel without an answer, or with an answer
// for the other kind of panel, goes to the failure handler and is cancelled.
// The save panel answers a relative name inside the request's folder (the
// Documents folder when it names none), as a user typing a name would.
//
// Threads: main thread only.
class HeadlessFileDialogs final : public FileDialogs {
public:
    using FailureHandler = std::function<void(const std::string& problem)>;
    enum class Kind { Open, Save };

    void setFailureHandler(FailureHandler handler) { failureHandler_ = std::move(handler); }

    void answerOpenPanel(std::optional<std::string> path) { script_.push_back({ Kind::Open, std::move(path) }); }
    void answerSavePanel(std::optional<std::string> path) { script_.push_back({ Kind::Save, std::move(path) }); }
    size_t unusedAnswers() const { return script_.size(); }

    std::optional<std::string> runOpenPanel(const OpenPanelRequest& request) override;
    std::optional<std::string> runSavePanel(const SavePanelRequest& request) override;

    const std::vector<OpenPanelRequest>& openPanelsShown() const { return openPanels_; }
    const std::vector<SavePanelRequest>& savePanelsShown() const { return savePanels_; }

private:
    struct Answer {
        Kind kind;
        std::optional<std::string> path;
    };
    std::optional<Answer> take(Kind kind);

    FailureHandler failureHandler_;
    std::deque<Answer> script_;
    std::vector<OpenPanelRequest> openPanels_;
    std::vector<SavePanelRequest> savePanels_;
};

}
