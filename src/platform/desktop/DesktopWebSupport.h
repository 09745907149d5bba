#pragma once

// Helpers shared by the desktop's two browser engines (Qt WebEngine). Internal
// to platform/desktop: this header includes Qt.

#include "platform/web/EngineCommandLine.h"
#include "platform/web/LoadError.h"
#include "platform/web/ServerTrustHandler.h"

#include <QString>
#include <QUrl>

class QWebEngineCertificateError;

#include <string>

namespace lorvane::desktop_web {

inline QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

inline std::string toStdString(const QString& text)
{
    return text.toStdString();
}

// The URL's text as the engines report it (hosts in A-labels).
std::string urlText(const QUrl& url);

// Whether the calling code runs on the application's main thread.
bool isMainThread();

// Appends the command line's switches to the engine's switches
// (QTWEBENGINE_CHROMIUM_FLAGS), which it reads once, when its first profile is
// made. Switches the engine must never take are left out
// (kRefusedEngineSwitches).
void appendEngineSwitches(const EngineCommandLine& commandLine);

// Switches the program's hooks may ask for that this engine does not take:
// certificate errors are decided by the program, never ignored wholesale.
inline constexpr const char* kRefusedEngineSwitches[] = { "ignore-certificate-errors" };

// A load failure of the engine (Chromium's network error codes, negative) as
// the platform reports it.
LoadError loadErrorForEngineCode(int code, const std::string& failingURL);

// The chain and server of a certificate the engine refused, as the program
// decides it.
ServerTrustChallenge challengeOf(const QWebEngineCertificateError& error);

}
