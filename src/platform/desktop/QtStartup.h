#pragma once

// Internal to platform/desktop: what must happen before the QApplication is
// made. DesktopApplication::create() calls it; tests that make their own
// QApplication call it first as well.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Sets the environment (screened, xcb under Wayland, the engine's helper,
// the WebEngine sandbox off only for root) and the application attributes
// and URL schemes the web engine needs.
void prepareBeforeApplication();

// The environment variable of the engine's switches.
inline constexpr const char* kEngineFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";

// The only switches the engine takes from the environment the program was
// started in (QTWEBENGINE_CHROMIUM_FLAGS): they choose how pages are drawn,
// for a machine whose graphics need it, and change neither what runs nor
// where requests go. The candidate starts the program and chooses its
// environment: every other switch is refused.
inline constexpr const char* kEnvironmentEngineSwitches[] = { "disable-gpu", "disable-gpu-compositing",
    "disable-gpu-rasterization", "ignore-gpu-blocklist", "use-gl", "use-angle", "force-device-scale-factor",
    "disable-smooth-scrolling" };

// The engine's switches of the environment's `flags` that it may take, as
// the engine's own flags text: each a "--name" or "--name=value" of
// kEnvironmentEngineSwitches, its value of at most 32 letters, digits, ".",
// "_", "-" and ",". Anything between two of them that is not printable
// ASCII separates them (the engine splits at blanks, tabs and line breaks
// and reads quotes: none of these ever reaches it). Every item refused is
// added to `refused` as it stood.
std::string allowedEnvironmentEngineSwitches(std::string_view flags, std::vector<std::string>* refused);

// What becomes of one variable of the environment the program was started
// in (which the candidate chooses). Only what the allow-list names stays,
// with a value it accepts: where the program, its toolkit and the engine
// find the session (the display, the buses, the home and XDG folders, the
// runtime folder, the locale, the time zone, the search path), how pages
// are drawn (scale factors, cursor theme, QTWEBENGINE_CHROMIUM_FLAGS'
// drawing switches), the program's own LORVANE_* variables and the
// sanitizers' options. Everything else goes, named in the log: above all
// every variable that names code to load into the program or the engine's
// processes (the dynamic loader's LD_*, the toolkit's plugin and module
// variables, GTK and GIO modules, graphics and codec drivers, OpenSSL's
// configuration), and those that change whom the program's own loads trust
// or where they go (certificate files, proxies), since the program's
// settings decide both.
enum class EnvironmentVerdict {
    Keep,
    // Removed: it names code to load.
    RemoveCode,
    // Removed: not on the allow-list, or a value the list does not accept.
    Remove,
};
EnvironmentVerdict judgeEnvironmentVariable(std::string_view name, std::string_view value);

// Passes the whole environment through judgeEnvironmentVariable before the
// toolkit starts, so that neither the program nor the web engine's helper
// processes (which inherit the environment) see what it removes; the names
// removed (never their values) are logged and noted, the code-naming ones
// apart. The engine's own variables: QTWEBENGINE_CHROMIUM_FLAGS keeps only
// the switches of kEnvironmentEngineSwitches, every other QTWEBENGINE*
// variable is removed (QTWEBENGINE_DISABLE_SANDBOX stays for root, which
// sets it anyway); each refusal is logged and noted.
void screenEnvironment();

// The program's own helper executable of the web engine (EngineHelperMain.cpp),
// and its folder in the installed layout, relative to the program's folder.
inline constexpr const char* kEngineHelperName = "lorvane-engine-helper";
extern const char* const kEngineHelperInstalledFolder;

// The engine helper of the program `program`: beside it (the build tree),
// else in kEngineHelperInstalledFolder (the installed layout). None where
// neither is an executable file, or where `program` is not an absolute path.
std::optional<std::string> engineHelperBeside(const std::filesystem::path& program);

// Tells the web engine to start its helper processes from the program's own
// helper (engineHelperBeside() of this process's executable), which keeps
// them out of the reach of the user's other programs as the program itself
// is kept. Where it is missing they start from Qt's own helper, which is
// logged and noted.
void chooseEngineHelper();

// Whether the desktop session is a Wayland one (the program then runs through XWayland).
bool waylandSession();

// What an exam's lockdown cannot keep from a Wayland session.
inline constexpr const char* kWaylandSessionNote
    = "Wayland session: Lorvane runs through XWayland; a native Wayland window shows over the exam and takes "
      "input unseen, and the compositor's own shortcut ends the exam";

// What the desktop said while it was prepared (the Wayland session, the
// variables of the environment removed or refused), before the program's log existed: the log of
// every exam's lockdown says it again.
const std::vector<std::string>& startupNotes();

}
