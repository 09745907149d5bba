#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace lorvane {

// "lorvane settings": the preferences window's logic without a window, for
// administrators' scripts and for tests. The steps run in order in one
// process, on exam settings held in memory (the client settings are only
// read, and written only by configure-client):
//
//   open FILE [--password-file PATH | --password-stdin]
//   get KEY
//   set KEY VALUE            (true/false, a number, text, or JSON for lists)
//   save FILE [--purpose 0|1] [--password-file PATH | --password-stdin |
//             --identity NAME] [--overwrite]
//   keys                     (the browser exam key and configuration key)
//   configure-client [--password-file PATH | --password-stdin]
//   add-rule EXPRESSION [--block] [--regex] [--inactive]
//   remove-rule INDEX
//   add-process prohibited|permitted EXECUTABLE|JSON-OBJECT
//   remove-process prohibited|permitted INDEX
//   import-identity FILE.p12 [--password-file PATH | --password-stdin]
//   import-certificate FILE  (PEM or DER)
//   list-identities | list-certificates
//   remove-identity NAME|HASH | remove-certificate NAME|FINGERPRINT
//
// The key store steps fill the user's key store through the keychain
// facade, as the desktop's own tool fills the keychain elsewhere: the
// identities that settings files for configuring clients are encrypted for
// ("pkhs", save --identity NAME) and the certificates the Network pane
// embeds. An identity's password is asked on the terminal unless given. A
// wrong password, a file that is no PKCS#12 (no X.509 certificate), an
// identity settings files cannot be encrypted for, or one already stored,
// fails the step with the key store unchanged; a certificate that belongs
// to an identity is removed only with it (remove-identity).
//
// The list steps edit the URL filter rules and the process lists as the
// preferences window's list controllers do (a preset prohibited process is
// switched off, never removed). A rule whose expression does not compile,
// an index the list lacks (counted from 0, as "get" shows the list), or a
// list longer than 2000 entries (also through "set") is refused: the step
// fails and the settings stay as they were.
//
// "--answer 'MESSAGE=BUTTON'" (before the first step, any number) answers an
// alert with that message; any other alert that offers a choice fails the
// command, as does every error. An alert that only informs is written to
// standard error. A save never replaces an existing file without
// --overwrite. configure-client is refused while another process holds the
// settings store (a running Lorvane). The command is never handed to a
// running instance.
//
// Threads: the calling thread, which becomes the command's main thread.
class SettingsCommand {
public:
    // `arguments` after "settings"; returns the exit status (0 success,
    // 1 a step failed, 2 bad usage).
    static int run(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err);
    static std::string usage(const std::string& programName);
};

}
