#include "platform/desktop/DesktopApplication.h"

#include "platform/core/Assert.h"
#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/DesktopWebSupport.h"
#include "platform/desktop/QtMainLoop.h"
#include "platform/desktop/QtStartup.h"
#include "platform/runtime/ThreadedRuntime.h"

#include <QApplication>
#include <QThread>
#include <QWebEngineUrlScheme>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <unistd.h>
#include <xcb/xcb.h>

namespace lorvane {
namespace {

constexpr const char* kErrorDomain = "org.tarnwick.Lorvane.desktop";
constexpr const char* kSandboxVariable = "QTWEBENGINE_DISABLE_SANDBOX";
// The toolkit's variable naming the executable the engine's helper processes start from.
constexpr const char* kEngineHelperVariable = "QTWEBENGINEPROCESS_PATH";

// How the allow-list judges a variable's value.
enum class EnvironmentValue {
    Any,
    // A locale's name: letters, digits, "_", ".", "@", ":" and "-" (no path).
    LocaleName,
    // Letters, digits, ".", "_", "-", ",", ";" and "=": numbers and names.
    Plain,
    // One of the texts of `exact`, separated by "|".
    Exact,
};

struct AllowedVariable {
    std::string_view name;
    bool prefix = false;
    EnvironmentValue value = EnvironmentValue::Any;
    std::string_view exact = {};
    // A refused value names code to load (a plugin of the toolkit's).
    bool namesCodeOtherwise = false;
};

// What the program keeps of the environment it was started in.
constexpr AllowedVariable kAllowedEnvironment[] = {
    // The account and the session.
    { "HOME" }, { "USER" }, { "LOGNAME" }, { "SHELL" }, { "PATH" }, { "PWD" }, { "TERM" }, { "TMPDIR" }, { "TZ" },
    { "DISPLAY" }, { "XAUTHORITY" }, { "WAYLAND_DISPLAY" }, { "DBUS_SESSION_BUS_ADDRESS" },
    { "DBUS_SYSTEM_BUS_ADDRESS" }, { "XDG_", true },
    { "LANG", false, EnvironmentValue::LocaleName }, { "LANGUAGE", false, EnvironmentValue::LocaleName },
    { "LC_", true, EnvironmentValue::LocaleName },
    // How windows and pages are drawn.
    { "QT_QPA_PLATFORM", false, EnvironmentValue::Exact, "xcb|offscreen", true },
    { "QT_XCB_GL_INTEGRATION", false, EnvironmentValue::Exact, "none", true },
    { "QT_QUICK_BACKEND", false, EnvironmentValue::Exact, "software", true },
    { "QT_SCALE_FACTOR", false, EnvironmentValue::Plain }, { "QT_SCREEN_SCALE_FACTORS", false, EnvironmentValue::Plain },
    { "QT_AUTO_SCREEN_SCALE_FACTOR", false, EnvironmentValue::Plain },
    { "QT_ENABLE_HIGHDPI_SCALING", false, EnvironmentValue::Plain },
    { "QT_SCALE_FACTOR_ROUNDING_POLICY", false, EnvironmentValue::Plain },
    { "QT_FONT_DPI", false, EnvironmentValue::Plain }, { "XCURSOR_THEME", false, EnvironmentValue::Plain },
    { "XCURSOR_SIZE", false, EnvironmentValue::Plain },
    // The program's own, and the sanitizers' of a test build.
    { "LORVANE_", true }, { "ASAN_OPTIONS" }, { "UBSAN_OPTIONS" }, { "LSAN_OPTIONS" },
};

struct CodeVariable {
    std::string_view name;
    bool prefix = false;
};

// Variables that name code to load into the program or the engine's
// processes (said apart in the log; every variable not kept goes anyway).
constexpr CodeVariable kCodeVariables[] = {
    { "LD_", true }, { "QT_PLUGIN_PATH" }, { "QT_QPA_PLATFORM_PLUGIN_PATH" }, { "QT_QPA_PLATFORMTHEME", true },
    { "QT_QPA_GENERIC_PLUGINS" }, { "QT_STYLE_OVERRIDE" }, { "QT_IM_MODULE", true }, { "QT_QUICK_CONTROLS_STYLE" },
    { "QT_WAYLAND_", true }, { "QML", true }, { "GTK", true }, { "GDK_PIXBUF_", true }, { "GIO_", true },
    { "GSETTINGS_BACKEND" }, { "GST_", true }, { "GCONV_PATH" }, { "LIBGL_", true }, { "MESA_LOADER_DRIVER_OVERRIDE" },
    { "GBM_BACKENDS_PATH" }, { "__EGL_", true }, { "__GLX_", true }, { "VK_", true }, { "LIBVA_", true },
    { "VDPAU_", true }, { "OPENSSL_", true },
};

bool valueAccepted(const AllowedVariable& allowed, std::string_view value)
{
    const auto consistsOf = [&](std::string_view others) {
        return std::all_of(value.begin(), value.end(), [&](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || others.find(c) != std::string_view::npos;
        });
    };
    switch (allowed.value) {
    case EnvironmentValue::Any:
        return true;
    case EnvironmentValue::LocaleName:
        return consistsOf("_.@:-");
    case EnvironmentValue::Plain:
        return consistsOf("._-,;=");
    case EnvironmentValue::Exact:
        for (size_t start = 0; start <= allowed.exact.size();) {
            const size_t end = std::min(allowed.exact.find('|', start), allowed.exact.size());
            if (value == allowed.exact.substr(start, end - start))
                return true;
            start = end + 1;
        }
        return false;
    }
    return false;
}

// What runs when Qt exits over a broken X connection, and that connection.
std::function<void()> gDisplayLostHandler;
xcb_connection_t* gDisplayConnection = nullptr;
QtMessageHandler gPreviousMessageHandler = nullptr;

// Qt says on the main thread that the connection broke, then calls exit():
// the program's objects are all still there while it says so.
void sayingConnectionBroke(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (gDisplayLostHandler && gDisplayConnection && xcb_connection_has_error(gDisplayConnection)
        && QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        std::exchange(gDisplayLostHandler, nullptr)();
    if (gPreviousMessageHandler)
        gPreviousMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

bool environmentIs(const char* name, const char* value)
{
    const char* current = std::getenv(name);
    return current && std::strcmp(current, value) == 0;
}

// The program's own schemes, known to the web engine before it starts.
void registerProgramSchemes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    for (const char* name : desktop_web::kProgramSchemes) {
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::HostAndPort);
        scheme.setDefaultPort(std::strcmp(name, "qvts") == 0 ? 443 : 80);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

// What the desktop said before the program's log existed and the log of
// every exam says again (startupNotes()).
std::vector<std::string>& notes()
{
    static std::vector<std::string> said;
    return said;
}

void note(const std::string& text)
{
    desktoplog::log(text);
    notes().push_back(text);
}

// The command line Qt is given: the program's name and "-nograb", none of
// the program's own arguments (Qt would take some of them, "-platform",
// "-platformpluginpath", "-style", "-display", as choices of code to load or
// of the display to show on). "-nograb": Qt's pop-ups (menus, lists of
// choices) then never grab the keyboard or the pointer themselves, and so
// never let go, when they close, of the keyboard the program holds during an
// exam (an X11 client has one keyboard grab, which a pop-up's grab would
// replace and its end release). They still get their keys: the toolkit hands
// them the focused window's keys while they are open.
std::vector<std::string> toolkitArguments(std::string_view program)
{
    return { std::string(program), "-nograb" };
}

std::vector<char*> pointersTo(std::vector<std::string>& arguments)
{
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The program's own executable, as the kernel knows it (a link to it resolved).
std::filesystem::path programFile()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

}

const char* const kEngineHelperInstalledFolder = LORVANE_ENGINE_HELPER_FOLDER;

std::optional<std::string> engineHelperBeside(const std::filesystem::path& program)
{
    // A relative path would be looked up from a folder the user chose.
    if (!program.is_absolute())
        return std::nullopt;
    const std::filesystem::path folder = program.parent_path();
    for (const std::filesystem::path& candidate :
        { folder / kEngineHelperName, folder / kEngineHelperInstalledFolder / kEngineHelperName }) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal().string();
    }
    return std::nullopt;
}

void chooseEngineHelper()
{
    const std::filesystem::path program = programFile();
    std::optional<std::string> helper = engineHelperBeside(program);
    if (!helper) {
        note("The web engine's helper " + std::string(kEngineHelperName) + " is missing beside " + program.string()
            + ": the engine's helper processes start from Qt's own helper, and other programs of this user may attach "
              "to them and read the pages they hold");
        return;
    }
    setenv(kEngineHelperVariable, helper->c_str(), 1);
    desktoplog::log("The web engine's helper processes start from " + *helper);
}

bool waylandSession()
{
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    return (waylandDisplay && *waylandDisplay) || environmentIs("XDG_SESSION_TYPE", "wayland");
}

std::string allowedEnvironmentEngineSwitches(std::string_view flags, std::vector<std::string>* refused)
{
    constexpr size_t kLongestValue = 32;
    auto printable = [](char c) { return c > ' ' && c < 0x7f; };
    auto valueCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-' || c == ',';
    };
    std::string allowed;
    size_t position = 0;
    while (position < flags.size()) {
        if (!printable(flags[position])) {
            ++position;
            continue;
        }
        size_t end = position;
        while (end < flags.size() && printable(flags[end]))
            ++end;
        std::string_view item = flags.substr(position, end - position);
        position = end;
        bool taken = false;
        if (item.starts_with("--")) {
            const size_t equals = item.find('=');
            std::string_view name = item.substr(2, equals == std::string_view::npos ? equals : equals - 2);
            std::string_view value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
            bool known = std::any_of(std::begin(kEnvironmentEngineSwitches), std::end(kEnvironmentEngineSwitches),
                [&](const char* allowedName) { return name == allowedName; });
            taken = known
                && (equals == std::string_view::npos
                    || (!value.empty() && value.size() <= kLongestValue
                        && std::all_of(value.begin(), value.end(), valueCharacter)));
        }
        if (!taken) {
            if (refused)
                refused->emplace_back(item);
            continue;
        }
        if (!allowed.empty())
            allowed += ' ';
        allowed += item;
    }
    return allowed;
}

const std::vector<std::string>& startupNotes()
{
    return notes();
}

EnvironmentVerdict judgeEnvironmentVariable(std::string_view name, std::string_view value)
{
    for (const AllowedVariable& allowed : kAllowedEnvironment) {
        const bool named = allowed.prefix ? name.starts_with(allowed.name) : name == allowed.name;
        if (!named)
            continue;
        if (valueAccepted(allowed, value))
            return EnvironmentVerdict::Keep;
        return allowed.namesCodeOtherwise ? EnvironmentVerdict::RemoveCode : EnvironmentVerdict::Remove;
    }
    const bool code = std::any_of(std::begin(kCodeVariables), std::end(kCodeVariables), [&](const CodeVariable& code) {
        return code.prefix ? name.starts_with(code.name) : name == code.name;
    });
    return code ? EnvironmentVerdict::RemoveCode : EnvironmentVerdict::Remove;
}

void screenEnvironment()
{
    std::vector<std::string> names;
    for (char** entry = ::environ; entry && *entry; ++entry) {
        std::string_view variable(*entry);
        names.emplace_back(variable.substr(0, variable.find('=')));
    }
    std::vector<std::string> codeRemoved;
    std::vector<std::string> removed;
    for (const std::string& name : names) {
        const char* value = std::getenv(name.c_str());
        if (!value)
            continue;
        if (name.starts_with("QTWEBENGINE")) {
            // Root runs the engine without its sandbox in any case (below).
            if (name == kSandboxVariable && geteuid() == 0)
                continue;
            if (name == kEngineFlagsVariable) {
                std::vector<std::string> refused;
                std::string allowed = allowedEnvironmentEngineSwitches(value, &refused);
                for (const std::string& item : refused)
                    note("The web engine does not take " + item + " from the environment: it takes only switches "
                         "that choose how pages are drawn");
                setenv(name.c_str(), allowed.c_str(), 1);
                continue;
            }
            unsetenv(name.c_str());
            note("The web engine does not take " + name + " from the environment: no variable of the engine's "
                 "changes what runs or where requests go");
            continue;
        }
        switch (judgeEnvironmentVariable(name, value)) {
        case EnvironmentVerdict::Keep:
            continue;
        case EnvironmentVerdict::RemoveCode:
            codeRemoved.push_back(name);
            break;
        case EnvironmentVerdict::Remove:
            removed.push_back(name);
            break;
        }
        unsetenv(name.c_str());
    }
    const auto joined = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& name : list)
            text += (text.empty() ? "" : ", ") + name;
        return text;
    };
    if (!codeRemoved.empty())
        note("The program does not take " + joined(codeRemoved) + " from the environment: they name code to load "
             "into the program or the web engine's processes; removed before the toolkit started, so that none of "
             "its processes inherits them");
    if (!removed.empty())
        note("Removed from the environment before the toolkit started (the program keeps only what it needs to "
             "find the session and draw its windows): " + joined(removed));
}

void prepareBeforeApplication()
{
    notes().clear();
    // The candidate chose the environment: only what the allow-list names
    // stays, before anything reads it.
    screenEnvironment();
    if (waylandSession()) {
        // Qt would pick its Wayland backend; the key grabs, levels and client
        // list are X11's, so the program runs as an X11 client of XWayland.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        note(kWaylandSessionNote);
    }
    // Set after the screening, which removes the environment's own choice.
    chooseEngineHelper();
    // Chromium refuses to start as root with its sandbox on; a normal user keeps it.
    if (geteuid() == 0)
        setenv(kSandboxVariable, "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    registerProgramSchemes();
}

class DesktopApplication::Impl {
public:
    Impl(int argc, char** argv)
        : arguments(toolkitArguments(argc > 0 && argv[0] ? argv[0] : "lorvane"))
        , argumentPointers(pointersTo(arguments))
        , argumentCount(static_cast<int>(arguments.size()))
        , application(argumentCount, argumentPointers.data())
        , runtime(makeQtMainLoop())
    {
        // The program decides when it ends (the quit flow), not the last window.
        QApplication::setQuitOnLastWindowClosed(false);
        if (auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>()) {
            gDisplayConnection = x11->connection();
            gPreviousMessageHandler = qInstallMessageHandler(sayingConnectionBroke);
        }
    }

    ~Impl()
    {
        if (gDisplayConnection)
            qInstallMessageHandler(gPreviousMessageHandler);
        gDisplayLostHandler = nullptr;
        gDisplayConnection = nullptr;
    }

    // Qt keeps the count and the pointers (and takes "-nograb" out of them).
    std::vector<std::string> arguments;
    std::vector<char*> argumentPointers;
    int argumentCount;
    QApplication application;
    ThreadedRuntime runtime;
};

// static
bool DesktopApplication::displayReachable()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    bool reachable = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return reachable;
}

// static
std::unique_ptr<DesktopApplication> DesktopApplication::create(int& argc, char** argv, Error* error)
{
    LORVANE_ASSERT(!QCoreApplication::instance());
    prepareBeforeApplication();
    if (!environmentIs("QT_QPA_PLATFORM", "offscreen") && !displayReachable()) {
        setError(error, Error::make(kErrorDomain, 1, "No display can be reached",
            "Neither $DISPLAY nor an XWayland server answers."));
        return nullptr;
    }
    return std::unique_ptr<DesktopApplication>(new DesktopApplication(std::make_unique<Impl>(argc, argv)));
}

DesktopApplication::DesktopApplication(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

DesktopApplication::~DesktopApplication() = default;

Runtime& DesktopApplication::runtime()
{
    return impl_->runtime;
}

void DesktopApplication::setDisplayLostHandler(std::function<void()> handler)
{
    gDisplayLostHandler = std::move(handler);
}

}
