#pragma once

// What the desktop engines' tests share: the loopback web server, waiting for
// events on the application's event loop, host windows and screenshots.

#include "platform/ui/WindowHandle.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QProcess;

namespace lorvane::testing_support {

// The python3 server of web_server.py on loopback, for the whole test program.
class WebServer {
public:
    struct Request {
        std::string scheme;
        std::string path;
        std::map<std::string, std::string> headers;

        std::optional<std::string> header(const std::string& name) const;
    };

    static WebServer& shared();
    ~WebServer();

    // e.g. "http://127.0.0.1:41234/file.bin"
    std::string http(const std::string& path) const;
    std::string https(const std::string& path) const;
    int httpsPort() const { return httpsPort_; }
    // The DER of the certificate the HTTPS server presents.
    const std::vector<uint8_t>& certificate() const { return certificate_; }
    // Every request received so far, oldest first.
    std::vector<Request> requests() const;
    std::vector<Request> requestsFor(const std::string& path) const;

private:
    WebServer();

    std::unique_ptr<QProcess> process_;
    std::string logPath_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    std::vector<uint8_t> certificate_;
};

// Runs the event loop until the condition holds; false when it still does not
// after a bound far beyond any normal run (a hung engine fails the test rather
// than blocking the suite).
bool waitUntil(const std::function<bool()>& condition);

// The content widgets of the test's host windows, by handle.
class HostWindows {
public:
    // A shown top-level window of that size, named by a new handle.
    WindowHandle open(int width, int height);
    QWidget* content(WindowHandle handle) const;
    void closeAll() { windows_.clear(); }

private:
    std::map<uint64_t, std::unique_ptr<QWidget>> windows_;
    uint64_t lastHandle_ = 0;
};

// Waits until the widget shows a page drawn on the background colour (most
// of its pixels have it, and not all: there is content on it), then saves its
// picture as an artefact ("<name>.png" in the test artefact folder). False
// when the page was never drawn (the picture is saved all the same).
bool saveScreenshot(QWidget& widget, const std::string& name, uint32_t background);

}
