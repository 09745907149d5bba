#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The marks an exam protected by a quit password leaves in the session log:
// one when its page opened (it counts as interrupted from then on) and one
// when it ended properly. The list of interrupted exams in the settings store
// says the same, but the store is a file of the candidate's that goes
// unnoticed when it is deleted; the protected session log of a killed run
// stays in the log folder unsealed, can be neither read nor written without
// the log password, and is uploaded to the exam's log storage by the next
// start. So the next start finds an interrupted exam in the log too, and the
// seal at the end of a run leaves every log that still marks an exam as
// interrupted out of its archive, until that exam ends properly.
//
// An exam is named by the SHA-256 digest of its start URL: the log holds no
// URL the settings keep out of it.
//
// Threads: any; stateless.
class QVTInterruptedExamMarks {
public:
    // The log lines (without the time stamp) that mark the exam opened and
    // ended properly.
    static std::string openedLine(std::string_view startURL);
    static std::string endedLine(std::string_view startURL);
    static std::string examDigest(std::string_view startURL);

    // The digests of the exams that the texts (logs, oldest first) leave
    // opened and not ended.
    static std::set<std::string> openExams(const std::vector<std::string>& textsOldestFirst);
    // Whether the text holds an opened mark of one of the exams.
    static bool marksOneOf(std::string_view text, const std::set<std::string>& digests);
};

}
