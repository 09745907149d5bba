#include "platform/desktop/SingleInstance.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/Unsupported.h"
#include "platform/runtime/ForeignInputLog.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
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

// What the first start's answer (or its silence) means for this one.
bool readAnswer(int socket, Error* error)
{
    pollfd wait { socket, POLLIN, 0 };
    int ready = 0;
    do {
        ready = ::poll(&wait, 1, static_cast<int>(SingleInstance::kAnswerTimeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        setError(error, failure("The running Lorvane did not answer the hand-over within "
                + std::to_string(SingleInstance::kAnswerTimeout.count() / 1000) + " seconds",
            ETIMEDOUT));
        return false;
    }
    char answer = 0;
    ssize_t count = 0;
    do {
        count = ::recv(socket, &answer, 1, 0);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
        setError(error, failure("The running Lorvane closed the hand-over unread (it is busy with other connections)",
            count == 0 ? ECONNRESET : errno));
        return false;
    }
    switch (answer) {
    case SingleInstance::kAnswerTaken:
        return true;
    case SingleInstance::kAnswerRefused:
        setError(error, failure("The running Lorvane cannot open what was handed over", EINVAL));
        return false;
    case SingleInstance::kAnswerBusy:
        setError(error, failure("The running Lorvane takes no more hand-overs for a moment (too many came lately)",
            EBUSY));
        return false;
    default:
        setError(error, failure("The running Lorvane gave an answer this start does not know", EPROTO));
        return false;
    }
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
        if (argument.empty())
            continue;
        message += absoluteArgument(argument);
        message.push_back('\0');
    }
    // The end marker: an empty part.
    message.push_back('\0');
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            setError(error, failure("Cannot make a socket"));
            return false;
        }
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (!sendAll(socket, message)) {
                setError(error, failure("The running Lorvane did not take the arguments"));
                ::close(socket);
                return false;
            }
            const bool taken = readAnswer(socket, error);
            ::close(socket);
            return taken;
        }
        ::close(socket);
        usleep(50 * 1000);
    }
    setError(error, failure("The running Lorvane does not answer on " + socketPath, ETIMEDOUT));
    return false;
}

// The process at the other end of a local socket; nullopt when the kernel
// does not say.
std::optional<pid_t> peerProcess(qintptr descriptor)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (descriptor < 0
        || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || credentials.pid <= 0)
        return std::nullopt;
    return credentials.pid;
}

std::string describePeer(std::optional<pid_t> pid)
{
    return pid ? "process " + std::to_string(*pid) : std::string("a process the system does not name");
}

}

class SingleInstance::Impl final : public QObject {
public:
    explicit Impl(int lockFile, std::string folder) : lockFile(lockFile), folder(std::move(folder)) { }
    ~Impl() override
    {
        for (const std::shared_ptr<HandOver>& handOver : open) {
            if (QLocalSocket* connection = handOver->connection) {
                QObject::disconnect(connection, nullptr, nullptr, nullptr);
                connection->abort();
            }
        }
        open.clear();
        if (server.isListening()) {
            server.close();
            ::unlink((folder + "/" + kSocketName).c_str());
        }
        ::close(lockFile);
    }

    // One connection of a peer, from its acceptance until it is gone.
    struct HandOver {
        QPointer<QLocalSocket> connection;
        std::optional<pid_t> peer;
        QByteArray bytes;
        // Refused, or answered: nothing more of it is read.
        bool finished = false;
    };

    // A line about what peers did, as the budget of such lines admits it.
    void logPeers(const std::string& text)
    {
        if (std::optional<std::string> leftOut = peerLog.admit())
            desktoplog::log(text + *leftOut);
    }

    void accept()
    {
        while (QLocalSocket* connection = server.nextPendingConnection()) {
            const std::optional<pid_t> peer = peerProcess(connection->socketDescriptor());
            const auto held = std::count_if(open.begin(), open.end(),
                [&](const std::shared_ptr<HandOver>& handOver) { return peer && handOver->peer == peer; });
            if (held >= kMaximumHandOversPerPeer) {
                logPeers(describePeer(peer) + " holds " + std::to_string(held)
                    + " hand-over connections already: its further one is closed unread");
                connection->abort();
                connection->deleteLater();
                continue;
            }
            if (static_cast<int>(open.size()) >= kMaximumHandOvers) {
                // Later starts send at once: the connection waiting longest
                // holds its place idle, and goes to make room.
                std::shared_ptr<HandOver> oldest = open.front();
                logPeers("All " + std::to_string(kMaximumHandOvers) + " hand-over places are taken: the connection of "
                    + describePeer(oldest->peer) + " waiting longest is closed unread to make room");
                close(oldest);
            }
            auto handOver = std::make_shared<HandOver>();
            handOver->connection = connection;
            handOver->peer = peer;
            open.push_back(handOver);
            // Qt reads no further ahead than one hand-over.
            connection->setReadBufferSize(kMaximumHandOverBytes + 1);
            std::weak_ptr<HandOver> weak = handOver;
            connect(connection, &QLocalSocket::readyRead, connection, [this, weak] {
                if (auto handOver = weak.lock())
                    take(handOver);
            });
            // A sender that leaves before its end marker hands nothing over.
            connect(connection, &QLocalSocket::disconnected, this, [this, weak, connection] {
                if (auto handOver = weak.lock())
                    forget(handOver);
                connection->deleteLater();
            });
            QTimer::singleShot(handOverTimeout, connection, [this, weak] {
                auto handOver = weak.lock();
                if (!handOver || handOver->finished)
                    return;
                logPeers("A hand-over of " + describePeer(handOver->peer) + " was not sent whole within "
                    + std::to_string(handOverTimeout.count()) + " ms: its connection is closed unread");
                close(handOver);
            });
        }
    }

    void take(const std::shared_ptr<HandOver>& handOver)
    {
        if (handOver->finished || !handOver->connection)
            return;
        QByteArray& bytes = handOver->bytes;
        bytes.append(handOver->connection->read(kMaximumHandOverBytes + 1 - bytes.size()));
        // The end marker: the empty part after the last argument.
        const qsizetype end = bytes.startsWith('\0') ? 0 : bytes.indexOf(QByteArray("\0\0", 2));
        if (end >= 0) {
            bytes.truncate(end);
            answer(handOver);
            return;
        }
        if (bytes.size() <= kMaximumHandOverBytes)
            return;
        logPeers(describePeer(handOver->peer) + " handed over more than " + std::to_string(kMaximumHandOverBytes)
            + " bytes, more than a path or a link can be: its connection is closed and nothing of it is opened");
        handOver->finished = true;
        bytes.clear();
        bytes.squeeze();
        handOver->connection->abort();
    }

    // The whole hand-over is there: the program takes it (or not) and says so.
    void answer(const std::shared_ptr<HandOver>& handOver)
    {
        handOver->finished = true;
        char reply = kAnswerRefused;
        if (!handOversTaken.take()) {
            reply = kAnswerBusy;
            logPeers("Later starts hand over faster than the program takes them: the one of "
                + describePeer(handOver->peer) + " is answered busy and nothing of it is opened");
        } else {
            std::vector<std::string> arguments;
            for (const QByteArray& part : handOver->bytes.split('\0')) {
                if (!part.isEmpty())
                    arguments.emplace_back(part.constData(), static_cast<size_t>(part.size()));
            }
            if (handler && handler(arguments))
                reply = kAnswerTaken;
        }
        handOver->bytes.clear();
        // The handler may have run the event loop: the peer may be gone.
        if (QLocalSocket* connection = handOver->connection) {
            connection->write(&reply, 1);
            connection->flush();
            connection->disconnectFromServer();
        }
    }

    void close(const std::shared_ptr<HandOver>& handOver)
    {
        handOver->finished = true;
        forget(handOver);
        if (QLocalSocket* connection = handOver->connection) {
            connection->abort();
            connection->deleteLater();
        }
    }

    void forget(const std::shared_ptr<HandOver>& handOver)
    {
        open.erase(std::remove(open.begin(), open.end(), handOver), open.end());
    }

    int lockFile;
    std::string folder;
    QLocalServer server;
    ArgumentsHandler handler;
    // In the order they came.
    std::vector<std::shared_ptr<HandOver>> open;
    std::chrono::milliseconds handOverTimeout = kHandOverTimeout;
    TokenBucket handOversTaken { nullptr, kHandOverBurst, kHandOverInterval };
    ForeignInputLog peerLog { nullptr };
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
    *role = handOff(folder + "/" + kSocketName, arguments, error) ? Role::HandedOff : Role::HandOffFailed;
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

void SingleInstance::setHandOverTimeoutForTesting(std::chrono::milliseconds timeout)
{
    impl_->handOverTimeout = timeout;
}

void SingleInstance::setHandOverBudgetForTesting(uint32_t burst, std::chrono::milliseconds interval)
{
    impl_->handOversTaken.setBudget(burst, interval);
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

SingleInstance::~SingleInstance() = default;

}
