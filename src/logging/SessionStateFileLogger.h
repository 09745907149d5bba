#pragma once

#include "global/QVTSessionState.h"

#include <memory>

namespace lorvane {

class DDFileLogger;

// The file logger as the session state sees it: holds the logger weakly and
// answers its newest log file while the logger exists and is registered with
// DDLog. The application controller hands one to
// QVTSessionState::setFileLogger when it installs the protected file logger.
//
// Threads: any.
class SessionStateFileLogger final : public QVTSessionState::FileLogger {
public:
    explicit SessionStateFileLogger(std::weak_ptr<DDFileLogger> logger);

    bool loggerExists() const override;
    std::optional<std::string> newestLogFilePath() const override;

private:
    std::weak_ptr<DDFileLogger> logger_;
};

}
