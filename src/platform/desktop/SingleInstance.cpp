#include "platform/desktop/SingleInstance.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/Unsupported.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lorvane {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.socket";
// A primary holds the lock a moment before it listens: a later start tries
// this often, 50 ms apart.
constexpr int kConnectAttempts = 100;

Error failure(const std::string& description, int code = errno)
{
    return Error::make(std::string(kDesktopErrorDomain), code, description, std::strerror(code));
}

// The folder, made private to the user when it is new; refused when someone else could use it.
bool preparedFolder(std::string* folder, Error* error)
{
    *folder = SingleInstance::folder();
    if (mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, failure("Cannot make the folder " + *folder));
        return false;
    }
    struct stat status {};
    if (lstat(folder->c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()
        || (status.st_mode & 077) != 0) {
        setError(error, failure("The folder " + *folder + " is not private to this user", EACCES));
        return false;
    }
    return true;
}

std::string absoluteArgument(const std::string& argument)
{
    if (argument.find("://") != std::string::npos || argument.find(':') == 4 || argument.empty()
        || argument.front() == '/' || argument.front() == '-')
        return argument;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(argument, error);
    return error ? argument : absolute.string();
}

bool sendAll(int socket, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t count = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += static_cast<size_t>(count);
    }
    return true;
}

bool handOff(const std::string& socketPath, const std::vector<std::string>& arguments, Error* error)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        setError(error, failure("The socket path is too long: " + socketPath, ENAMETOOLONG));
        return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    std::string message;
    for (const std::string& argument : arguments) {
        message += absoluteArgument(argument);
        message.push_back('\0');
    }
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            setError(error, failure("Cannot make a socket"));
            return false;
        }
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            bool sent = sendAll(socket, message);
            // Waits until the primary has read everything and closed its end.
            ::shutdown(socket, SHUT_WR);
            char ignored;
            while (sent && ::recv(socket, &ignored, 1, 0) > 0) { }
            ::close(socket);
            if (!sent)
                setError(error, failure("The running Lorvane did not take the arguments"));
            return sent;
        }
        ::close(socket);
        usleep(50 * 1000);
    }
    setError(error, failure("The running Lorvane does not answer on " + socketPath, ETIMEDOUT));
    return false;
}

}

class SingleInstance::Impl final : public QObject {
public:
    explicit Impl(int lockFile, std::string folder) : lockFile(lockFile), folder(std::move(folder)) { }
    ~Impl() override
    {
        if (server.isListening()) {
            server.close();
            ::unlink((folder + "/" + kSocketName).c_str());
        }
        ::close(lockFile);
    }

    void accept()
    {
        while (QLocalSocket* connection = server.nextPendingConnection()) {
            if (openConnections >= kMaximumHandOvers) {
                // Later starts come one at a time; a crowd of them is no start.
                if (!crowdLogged)
                    desktoplog::log("More than " + std::to_string(kMaximumHandOvers)
                        + " later starts are handing over at once: the further ones are closed unread");
                crowdLogged = true;
                connection->abort();
                connection->deleteLater();
                continue;
            }
            ++openConnections;
            // Qt reads no further ahead than one hand-over.
            connection->setReadBufferSize(kMaximumHandOverBytes + 1);
            auto handOver = std::make_shared<HandOver>();
            connect(connection, &QLocalSocket::readyRead, connection,
                [connection, handOver] { take(*connection, *handOver); });
            connect(connection, &QLocalSocket::disconnected, this, [this, connection, handOver] {
                take(*connection, *handOver);
                connection->deleteLater();
                if (--openConnections < kMaximumHandOvers)
                    crowdLogged = false;
                if (handOver->refused)
                    return;
                std::vector<std::string> arguments;
                for (const QByteArray& part : handOver->bytes.split('\0')) {
                    if (!part.isEmpty())
                        arguments.emplace_back(part.constData(), static_cast<size_t>(part.size()));
                }
                if (handler)
                    handler(arguments);
            });
            // The sender waits for this end to close once it has sent everything.
            connect(connection, &QLocalSocket::readChannelFinished, connection,
                [connection] { connection->disconnectFromServer(); });
        }
    }

    // What a later start has sent so far; more than one hand-over can be
    // closes its connection, once, and keeps nothing of it.
    struct HandOver {
        QByteArray bytes;
        bool refused = false;
    };

    static void take(QLocalSocket& connection, HandOver& handOver)
    {
        if (handOver.refused)
            return;
        handOver.bytes.append(connection.read(kMaximumHandOverBytes + 1 - handOver.bytes.size()));
        if (handOver.bytes.size() <= kMaximumHandOverBytes)
            return;
        handOver.refused = true;
        handOver.bytes.clear();
        handOver.bytes.squeeze();
        desktoplog::log("A later start handed over more than " + std::to_string(kMaximumHandOverBytes)
            + " bytes, more than a path or a link can be: its connection is closed and nothing of it is opened");
        connection.abort();
    }

    int lockFile;
    std::string folder;
    QLocalServer server;
    ArgumentsHandler handler;
    int openConnections = 0;
    bool crowdLogged = false;
};

std::string SingleInstance::folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/lorvane";
    return "/tmp/lorvane-" + std::to_string(geteuid());
}

std::unique_ptr<SingleInstance> SingleInstance::claim(
    const std::vector<std::string>& arguments, Role* role, Error* error)
{
    std::string folder;
    if (!preparedFolder(&folder, error))
        return nullptr;
    std::string lockPath = folder + "/" + kLockName;
    int lockFile = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFile < 0) {
        setError(error, failure("Cannot open " + lockPath));
        return nullptr;
    }
    if (::flock(lockFile, LOCK_EX | LOCK_NB) == 0) {
        *role = Role::Primary;
        return std::unique_ptr<SingleInstance>(new SingleInstance(std::make_unique<Impl>(lockFile, folder)));
    }
    int lockError = errno;
    ::close(lockFile);
    if (lockError != EWOULDBLOCK) {
        setError(error, failure("Cannot lock " + lockPath, lockError));
        return nullptr;
    }
    if (handOff(folder + "/" + kSocketName, arguments, error))
        *role = Role::HandedOff;
    return nullptr;
}

bool SingleInstance::startListening(ArgumentsHandler handler, Error* error)
{
    impl_->handler = std::move(handler);
    std::string socketPath = impl_->folder + "/" + kSocketName;
    // The lock is ours: a socket file left there belongs to a start that ended.
    ::unlink(socketPath.c_str());
    impl_->server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!impl_->server.listen(QString::fromStdString(socketPath))) {
        setError(error, failure("Cannot listen on " + socketPath + ": " + impl_->server.errorString().toStdString(), EIO));
        return false;
    }
    QObject::connect(&impl_->server, &QLocalServer::newConnection, impl_.get(), [impl = impl_.get()] { impl->accept(); });
    return true;
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

SingleInstance::~SingleInstance() = default;

}
