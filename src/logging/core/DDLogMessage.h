#pragma once

#include "platform/core/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// One log record: the formatted text and where, when and by whom it was made.
// Immutable once made; copies are independent values that any thread may read.
//
// `file` and `function` are borrowed by default: only the pointer is kept, so
// the texts must outlive the message (call sites pass __FILE__ and the
// function-name literal, which live as long as the program). With the options
// kOptionCopyFile and kOptionCopyFunction the message keeps its own copy, and
// so does every copy of it.
class DDLogMessage {
public:
    static constexpr int32_t kOptionCopyFile = 1;
    static constexpr int32_t kOptionCopyFunction = 2;

    // Captures the calling thread's id and name and the label of the queue it
    // runs on. Without a timestamp the message is stamped with the current time.
    DDLogMessage(std::string logMsg, uint64_t logLevel, uint64_t logFlag, int32_t logContext,
        const char* file, const char* function, int32_t lineNumber, Value tag, int32_t options,
        std::optional<Date> timestamp);

    // The caller's level mask at the time of the call.
    uint64_t logLevel() const { return logLevel_; }
    // The message's flag (one of MyGlobals' kLogFlag constants).
    uint64_t logFlag() const { return logFlag_; }
    int32_t logContext() const { return logContext_; }
    const std::string& logMsg() const { return logMsg_; }
    Date timestamp() const { return timestamp_; }
    // The caller's source file path; null when none was given.
    const char* file() const { return ownedFile_ ? ownedFile_->c_str() : file_; }
    // The caller's qualified function name; null when none was given.
    const char* function() const { return ownedFunction_ ? ownedFunction_->c_str() : function_; }
    int32_t lineNumber() const { return lineNumber_; }
    // The system's number of the thread that made the message.
    uint32_t machThreadID() const { return machThreadID_; }
    // The label of the queue the caller ran on; empty when it ran on none.
    const std::string& queueLabel() const { return queueLabel_; }
    // The name of the calling thread; may be empty.
    const std::string& threadName() const { return threadName_; }
    // A caller-chosen object; null when none was given.
    const Value& tag() const { return tag_; }
    int32_t options() const { return options_; }

    // A copy with another text; everything else (time, thread, queue, file,
    // function, tag) stays as it is.
    DDLogMessage withLogMsg(std::string logMsg) const;

    // machThreadID in lowercase hexadecimal without prefix (formatThreadID).
    std::string threadID() const;
    // The file name without folder and extension ("/src/app/QVTController.cpp"
    // => "QVTController"); empty when there is no file.
    std::string fileName() const;
    // The function name as text; empty when there is none.
    std::string methodName() const;

    // e.g. 0x1a03 => "1a03"
    static std::string formatThreadID(uint32_t machThreadID);

private:
    uint64_t logLevel_;
    uint64_t logFlag_;
    int32_t logContext_;
    std::string logMsg_;
    Date timestamp_;
    const char* file_;
    const char* function_;
    std::optional<std::string> ownedFile_;
    std::optional<std::string> ownedFunction_;
    int32_t lineNumber_;
    uint32_t machThreadID_;
    std::string queueLabel_;
    std::string threadName_;
    Value tag_;
    int32_t options_;
};

// The last component of `filePath` up to its last "." (the whole component
// when it has none); empty for a null path. The result refers to the bytes of
// `filePath`; make a std::string of it to keep a copy.
// e.g. "/src/Classes/QVTController.m" => "QVTController", "a/b.c.d" => "b.c", "Makefile" => "Makefile"
std::string_view DDExtractFileNameWithoutExtension(const char* filePath);

}
