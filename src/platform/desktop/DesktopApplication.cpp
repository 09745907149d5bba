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

// The command line Qt is given: the program's, and "-nograb". Qt's pop-ups
// (menus, lists of choices) then never grab the keyboard or the pointer
// themselves, and so never let go, when they close, of the keyboard the
// program holds during an exam (an X11 client has one keyboard grab, which
// a pop-up's grab would replace and its end release). They still get their
// keys: the toolkit hands them the focused window's keys while they are open.
std::vector<std::string> toolkitArguments(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    arguments.insert(arguments.begin() + (arguments.empty() ? 0 : 1), "-nograb");
    return arguments;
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

void screenEngineEnvironment()
{
    std::vector<std::string> names;
    for (char** entry = ::environ; entry && *entry; ++entry) {
        std::string_view variable(*entry);
        if (variable.starts_with("QTWEBENGINE"))
            names.emplace_back(variable.substr(0, variable.find('=')));
    }
    for (const std::string& name : names) {
        // Root runs the engine without its sandbox in any case (below).
        if (name == kSandboxVariable && geteuid() == 0)
            continue;
        if (name == kEngineFlagsVariable) {
            std::vector<std::string> refused;
            std::string allowed
                = allowedEnvironmentEngineSwitches(std::getenv(name.c_str()), &refused);
            for (const std::string& item : refused)
                note("The web engine does not take " + item + " from the environment: it takes only switches "
                     "that choose how pages are drawn");
            setenv(name.c_str(), allowed.c_str(), 1);
            continue;
        }
        unsetenv(name.c_str());
        note("The web engine does not take " + name + " from the environment: no variable of the engine's "
             "changes what runs or where requests go");
    }
}

void prepareBeforeApplication()
{
    notes().clear();
    if (waylandSession()) {
        // Qt would pick its Wayland backend; the key grabs, levels and client
        // list are X11's, so the program runs as an X11 client of XWayland.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        note(kWaylandSessionNote);
    }
    // The candidate chose the environment: the engine's variables in it go,
    // but for the switches that only choose how pages are drawn.
    screenEngineEnvironment();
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
    Impl(int& argc, char** argv)
        : arguments(toolkitArguments(argc, argv))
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
