#pragma once

#include "platform/core/Data.h"
#include "platform/system/SystemFacts.h"

#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class Pasteboard;

// The parts of the start-up's environment checks that need no controller:
// where an installed program lives, and the pasteboard at the start and at
// the quit, and whether the system has the agents some checks look for by
// name. The controller's checks (QVTController) decide and end the
// program; these only answer.
//
// Threads: the path functions on any thread; the pasteboard ones on the main
// thread.
namespace environment {

// The folders that count as an installation's "Applications folder" on
// Linux: /usr (with /usr/local), /opt, and, when `includeUserDomain`, the
// user's ~/.local.
std::vector<std::string> applicationsFolders(bool includeUserDomain, const std::string& homeDirectory);

// Whether `path` lies inside `folder`, compared on whole path components
// after both were made absolute and free of "." and ".." and of symbolic
// links where they exist: "/opt/x" is inside "/opt", "/optx/y" and
// "/opt/../tmp/y" are not.
bool isPathInsideFolder(const std::string& path, const std::string& folder);

// isInApplicationsFolder: `path` inside one of applicationsFolders.
bool isInApplicationsFolder(const std::string& path, bool includeUserDomain, const std::string& homeDirectory);

// Whether the system has the agent (System::shared()'s facts), so that the
// checks that look for it by name may fire. Where it has not, the first ask
// of each agent in the process logs the system's "unsupported" answer and
// every ask answers false. Any thread.
bool systemHasAgent(SystemAgent agent);

// Takes the first text of the pasteboard into MyGlobals' pasteboardString
// (an empty text when there is none), then empties the pasteboard.
void clearPasteboardSavingCurrentString(Pasteboard& pasteboard);

// Empties the pasteboard; with `browserExamKey` (32 bytes) puts it there as
// 64 lower-case hexadecimal digits, the only text.
void clearPasteboardCopyingBrowserExamKey(Pasteboard& pasteboard, const std::optional<Data>& browserExamKey);

}

}
