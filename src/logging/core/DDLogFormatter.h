#pragma once

#include <optional>
#include <string>

namespace lorvane {

class DDLogMessage;
class DDLogger;

// Turns a message into the text a logger writes, or drops it. A logger calls
// its formatter only on its own queue, so a formatter used by one logger needs
// no locking; a formatter shared by several loggers is called on each of their
// queues and must guard its own state.
class DDLogFormatter {
public:
    virtual ~DDLogFormatter() = default;

    // The text to write; nullopt drops the message.
    virtual std::optional<std::string> formatLogMessage(const DDLogMessage& message) = 0;

    // Called on the logger's queue when the formatter is installed on `logger`,
    // and before it is taken off. Nothing happens by default.
    virtual void didAddToLogger(DDLogger& logger) { }
    virtual void willRemoveFromLogger(DDLogger& logger) { }
};

}
