#pragma once

#include "platform/core/Data.h"
#include "platform/core/Value.h"
#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lorvane {

class CodeSigning;
class QVTWebSocketResponder;
struct HttpURL;

// Carries out the exam page's "ZWReadyCheck" request: decrypts the payload
// naming the checker program's download address, downloads it over https
// from allowed hosts only (every redirect checked again, on libcurl's own
// reading of the URL, so the host checked is the host connected to),
// verifies it (optional SHA-256, an ELF executable of this machine, a code
// signature by the expected team with the expected signing identifier),
// saves it into a new private folder and starts it with "--self-delete".
// The page gets one late reply {"Handler": "ZWReadyCheck", "Opts":
// {"status", "error", "exitCode"}} through the responder.
//
// Code signatures on Linux are CodeSigning's detached CMS signatures: the
// checker's comes from the checker's URL with ".sig" appended, under the same
// checks. Without an installed anchor nothing is signed, so the ready check
// fails closed ("checker_signature_invalid").
//
// Threads: handleOpts runs on the WebSocket server's queue and returns at
// once; the launch runs on the runtime's global queue, one at a time (a
// request meanwhile is answered "busy"). The other operations may be called
// from any thread. Class-level state only.
class QVTZWReadyCheckLauncher {
public:
    static constexpr size_t kMaximumPayloadLength = 8192;
    // A checker larger than this is not downloaded ("download_failed").
    static constexpr uint64_t kMaximumCheckerLength = 256ull * 1024 * 1024;
    static constexpr uint64_t kMaximumSignatureLength = 1024 * 1024;
    static constexpr int kMaximumRedirects = 10;
    static constexpr const char* kCheckerFileName = "ZWReadyCheck";

    QVTZWReadyCheckLauncher() = delete;

    // The entry point: the request's "Opts" and the way back to the page
    // (null: the reply goes nowhere).
    static void handleOpts(const Value& opts, const std::shared_ptr<QVTWebSocketResponder>& responder);

    // Running processes of checkers this program started (or their
    // children) whose executable lies under the working root: the process
    // watcher spares them. A program the candidate put there is not spared.
    static std::vector<int32_t> runningCheckerPIDs();
    // "<data folder>/ZWReady"; nullopt when that is not an absolute path.
    static std::optional<std::string> workingRootDirectory();

    // The parts, for tests ---------------------------------------------------
    struct Options {
        std::string payload;
        std::string expectedHash; // lower case; empty: no hash check
    };
    // The options of the request; nullopt when unusable ("bad_request").
    static std::optional<Options> readOpts(const Value& opts);
    // Whether the checker may come from `url` (https, a host of the allow-list).
    static bool isAllowedDownloadURL(const HttpURL& url);
    // The built-in host suffixes used when "zwReadyCheckAllowedHosts" is empty.
    static std::vector<std::string> allowedHostSuffixes();
    static bool dataMatchesSHA256(std::span<const uint8_t> data, const std::string& expectedHash);
    // At least 32 bytes beginning with a Mach-O magic number, either byte order.
    static bool dataIsMachOExecutable(std::span<const uint8_t> data);
    // An ELF executable (or position-independent executable) of this
    // machine's architecture: what stands in for Mach-O here.
    static bool dataIsNativeExecutable(std::span<const uint8_t> data);
    // "zwReadyCheckTeamIdentifier", else this program's own team, else the
    // build's LORVANE_TEAM_ID; empty when all are empty.
    static std::string expectedTeamIdentifier();
    // "zwReadyCheckSigningIdentifier", else "ZWReadyCheck".
    static std::string expectedSigningIdentifier();
    // Whether `identifier` is the expected one or ends with "." and it; else the reason.
    static bool isExpectedChecker(const std::string& identifier, std::string* reason);

    // Testing ---------------------------------------------------------------
    struct TestingEnvironment {
        // The code signatures to check against (null: the system's).
        CodeSigning* codeSigning = nullptr;
        // The https servers' anchors (nullopt: the system's).
        std::optional<std::string> certificateAuthorityFile;
        // The transfer's time-out, the wait for it, and the launch's limit.
        Duration transferTimeout = std::chrono::seconds(60);
        Duration downloadWait = std::chrono::seconds(65);
        Duration launchLimit = std::chrono::seconds(120);
    };
    static void setTestingEnvironment(std::optional<TestingEnvironment> environment);
    // Waits (up to `timeout`) until no launch is in progress.
    static bool waitUntilIdleForTesting(Duration timeout);
};

}
