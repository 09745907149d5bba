#pragma once

#include <string>

namespace lorvane {

// The folders that stand in for the platform's Library folders. Each call
// reads the environment anew, so tests can point XDG_* and HOME at folders of
// their own. Nothing here creates a folder: writers create what they need
// (files::createDirectories, usually with mode 0700).
//
//   userConfigFolder()   $XDG_CONFIG_HOME/lorvane, default ~/.config/lorvane
//                        (the user domain's Preferences folder)
//   localConfigFolder()  /etc/lorvane (the local domain's Preferences folder)
//   logsFolder()         $XDG_STATE_HOME/lorvane/logs, default ~/.local/state/lorvane/logs
//   dataFolder()         $XDG_DATA_HOME/lorvane, default ~/.local/share/lorvane
//                        (Application Support)
//   homeFolder()         $HOME without a trailing "/" (the test root itself)
//   downloadsFolder()    $HOME/Downloads
//   temporaryFolder()    $TMPDIR, default /tmp
//   runtimeFolder()      $XDG_RUNTIME_DIR/lorvane, default <temporaryFolder>/lorvane-<uid>
//                        (the user's own temporary files; create it with
//                        files::createPrivateDirectory, never trust it as found)
//
// An XDG variable that is unset, empty or not an absolute path counts as
// unset, as the XDG base-directory rules say. Without HOME the password
// database's home folder is used. Paths carry no trailing "/".
//
// setRootForTesting(root) moves every folder under `root` (root/config/lorvane,
// root/etc/lorvane, root/state/lorvane/logs, root/data/lorvane,
// root/Downloads, root/tmp, root/run/lorvane) whatever the environment says, so a test never
// reaches a real folder; clearRootForTesting() ends that. Thread-safe.
class Paths {
public:
    static std::string userConfigFolder();
    static std::string localConfigFolder();
    static std::string logsFolder();
    static std::string dataFolder();
    static std::string homeFolder();
    static std::string downloadsFolder();
    static std::string temporaryFolder();
    static std::string runtimeFolder();

    static void setRootForTesting(std::string root);
    static void clearRootForTesting();
};

}
