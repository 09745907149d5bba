#include "DesktopWebTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <stdexcept>

namespace lorvane::testing_support {

namespace {

// Far beyond a normal run, also under sanitizers on a loaded machine.
constexpr int kPatienceMilliseconds = 60000;

}

std::optional<std::string> WebServer::Request::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (QString::fromStdString(key).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

WebServer& WebServer::shared()
{
    static WebServer server;
    return server;
}

WebServer::WebServer()
    : process_(std::make_unique<QProcess>())
{
    static QTemporaryDir folder;
    logPath_ = folder.filePath("requests.log").toStdString();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start("/usr/bin/python3",
        { QString(LORVANE_SOURCE_DIR) + "/tests/platform/desktop/web_server.py", QString::fromStdString(logPath_) });
    if (!process_->waitForStarted() || !process_->waitForReadyRead(kPatienceMilliseconds))
        throw std::runtime_error("the test web server did not start");
    // "http PORT https PORT CERTIFICATE"
    const QStringList words = QString::fromUtf8(process_->readLine()).trimmed().split(' ');
    if (words.size() != 5)
        throw std::runtime_error("the test web server said something else");
    httpPort_ = words[1].toInt();
    httpsPort_ = words[3].toInt();
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(words[4]);
    if (certificates.isEmpty())
        throw std::runtime_error("the test web server's certificate is unreadable");
    const QByteArray der = certificates.first().toDer();
    certificate_.assign(der.begin(), der.end());
}

WebServer::~WebServer()
{
    process_->closeWriteChannel();
    if (!process_->waitForFinished(5000))
        process_->kill();
}

std::string WebServer::http(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
}

std::string WebServer::https(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
}

std::vector<WebServer::Request> WebServer::requests() const
{
    std::vector<Request> requests;
    QFile log(QString::fromStdString(logPath_));
    if (!log.open(QIODevice::ReadOnly))
        return requests;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        Request request { entry["scheme"].toString().toStdString(), entry["path"].toString().toStdString(), {} };
        const QJsonObject headers = entry["headers"].toObject();
        for (auto field = headers.begin(); field != headers.end(); ++field)
            request.headers[field.key().toStdString()] = field.value().toString().toStdString();
        requests.push_back(std::move(request));
    }
    return requests;
}

std::vector<WebServer::Request> WebServer::requestsFor(const std::string& path) const
{
    std::vector<Request> matching;
    for (Request& request : requests()) {
        if (request.path == path)
            matching.push_back(std::move(request));
    }
    return matching;
}

bool waitUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(kPatienceMilliseconds);
    // Wakes the loop now and then, so that the deadline is seen.
    QTimer tick;
    tick.start(20);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

WindowHandle HostWindows::open(int width, int height)
{
    auto window = std::make_unique<QWidget>();
    window->resize(width, height);
    window->show();
    const WindowHandle handle(++lastHandle_);
    windows_[handle.id()] = std::move(window);
    return handle;
}

QWidget* HostWindows::content(WindowHandle handle) const
{
    auto found = windows_.find(handle.id());
    return found == windows_.end() ? nullptr : found->second.get();
}

namespace {

double shareOfColour(const QImage& image, uint32_t rgb)
{
    if (image.isNull())
        return 0;
    qsizetype matching = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xffffff) == rgb)
                ++matching;
        }
    }
    return static_cast<double>(matching) / (static_cast<double>(image.width()) * image.height());
}

}

bool saveScreenshot(QWidget& widget, const std::string& name, uint32_t background)
{
    const char* folder = std::getenv("LORVANE_TEST_ARTIFACTS");
    const QString directory = folder ? QString(folder) : QDir::currentPath() + "/test-artifacts";
    QDir().mkpath(directory);
    QImage image;
    // The engine draws a while after the load ended: wait for its picture.
    const bool drawn = waitUntil([&] {
        image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const double share = shareOfColour(image, background);
        return share > 0.5 && share < 0.99;
    });
    image.save(directory + "/" + QString::fromStdString(name) + ".png");
    return drawn;
}

}
