#include "platform/desktop/DesktopWebSupport.h"

#include "platform/desktop/DesktopLog.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QThread>


namespace lorvane::desktop_web {

namespace {

constexpr const char* kFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";

bool isRefused(const std::string& name)
{
    for (const char* refused : kRefusedEngineSwitches) {
        if (name == refused)
            return true;
    }
    return false;
}

struct CodeKind {
    int code;
    LoadErrorKind kind;
};

// Chromium's network error codes the platform knows by kind.
constexpr CodeKind kCodeKinds[] = {
    { -3, LoadErrorKind::Cancelled }, // aborted: stopped or replaced
    { -20, LoadErrorKind::Cancelled }, // blocked by the program's request hook
    { -300, LoadErrorKind::BadURL },
    { -7, LoadErrorKind::TimedOut },
    { -118, LoadErrorKind::TimedOut },
    { -301, LoadErrorKind::UnsupportedURL },
    { -302, LoadErrorKind::UnsupportedURL },
    { -105, LoadErrorKind::HostNotFound },
    { -137, LoadErrorKind::HostNotFound },
    { -102, LoadErrorKind::CannotConnectToHost },
    { -104, LoadErrorKind::CannotConnectToHost },
    { -109, LoadErrorKind::CannotConnectToHost },
    { -100, LoadErrorKind::NetworkConnectionLost },
    { -101, LoadErrorKind::NetworkConnectionLost },
    { -103, LoadErrorKind::NetworkConnectionLost },
    { -324, LoadErrorKind::NetworkConnectionLost },
    { -310, LoadErrorKind::TooManyRedirects },
    { -106, LoadErrorKind::NotConnectedToInternet },
    { -107, LoadErrorKind::SecureConnectionFailed },
    { -113, LoadErrorKind::SecureConnectionFailed },
    { -150, LoadErrorKind::ServerCertificateUntrusted },
};

}

std::string urlText(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded).toStdString();
}

bool isMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void appendEngineSwitches(const EngineCommandLine& commandLine)
{
    QByteArray flags = qgetenv(kFlagsVariable);
    for (const EngineCommandLine::Switch& item : commandLine.switches()) {
        QByteArray text = "--" + QByteArray::fromStdString(item.name);
        if (item.value)
            text += "=" + QByteArray::fromStdString(*item.value);
        if (isRefused(item.name)) {
            desktoplog::logUnsupportedOnce("engine switch " + item.name,
                "The web engine does not take " + text.toStdString() + ": the program decides certificate errors.");
            continue;
        }
        // The engine splits its switches at blanks: a value with one cannot
        // pass whole, and is left out rather than split into other switches.
        if (text.contains(' ')) {
            desktoplog::logUnsupportedOnce("engine switch " + item.name,
                "The web engine cannot take " + text.toStdString() + " (a value with a blank); it is left out.");
            continue;
        }
        if (!flags.isEmpty())
            flags += ' ';
        flags += text;
    }
    qputenv(kFlagsVariable, flags);
}

LoadError loadErrorForEngineCode(int code, const std::string& failingURL)
{
    for (const CodeKind& known : kCodeKinds) {
        if (known.code == code)
            return LoadError::make(known.kind, failingURL);
    }
    // Chromium's certificate errors are -200 to -299.
    if (code <= -200 && code > -300)
        return LoadError::make(LoadErrorKind::ServerCertificateUntrusted, failingURL);
    LoadError error = LoadError::make(LoadErrorKind::Other, failingURL);
    error.domain = "org.chromium.net";
    error.code = code;
    return error;
}

ServerTrustChallenge challengeOf(const QWebEngineCertificateError& error)
{
    ServerTrustChallenge challenge;
    const QUrl url = error.url();
    challenge.host = url.host().toStdString();
    challenge.port = url.port(url.scheme() == "https" ? 443 : 80);
    for (const QSslCertificate& certificate : error.certificateChain()) {
        const QByteArray der = certificate.toDer();
        challenge.certificateChain.emplace_back(der.begin(), der.end());
    }
    challenge.trustedByEngine = false;
    return challenge;
}

}
