#pragma once

#include "logging/core/TestLoggers.h"
#include "monitoring/QVTWebSocketResponder.h"
#include "monitoring/QVTWebSocketServer.h"
#include "monitoring/QVTWebSocketServerDelegate.h"
#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lorvane::testing_support {

// Answers every text with the same text, unless a test installs `onMessage`.
// Keeps each message and its responder.
class EchoDelegate : public QVTWebSocketServerDelegate {
public:
    using Hook = std::function<std::optional<std::string>(
        QVTWebSocketServer&, const std::string&, const std::shared_ptr<QVTWebSocketResponder>&)>;

    std::optional<std::string> webSocketServer(QVTWebSocketServer& server, const std::string& replyToMessage) override
    {
        return replyToMessage;
    }

    std::optional<std::string> webSocketServerWithResponder(QVTWebSocketServer& server, const std::string& replyToMessage,
        const std::shared_ptr<QVTWebSocketResponder>& responder) override
    {
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(replyToMessage);
            responders_.push_back(responder);
            hook = onMessage_;
        }
        if (hook)
            return hook(server, replyToMessage, responder);
        return webSocketServer(server, replyToMessage);
    }

    void setOnMessage(Hook hook)
    {
        std::lock_guard lock(mutex_);
        onMessage_ = std::move(hook);
    }
    std::vector<std::string> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::shared_ptr<QVTWebSocketResponder> responder(size_t index) const
    {
        std::lock_guard lock(mutex_);
        return index < responders_.size() ? responders_[index] : nullptr;
    }
    void forgetResponders()
    {
        std::lock_guard lock(mutex_);
        responders_.clear();
    }

private:
    mutable std::mutex mutex_;
    Hook onMessage_;
    std::vector<std::string> messages_;
    std::vector<std::shared_ptr<QVTWebSocketResponder>> responders_;
};

// The number of descriptors the process has open.
inline size_t openDescriptorCount()
{
    size_t count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(folder);
    }
    return count - 1; // the listing's own descriptor
}

// Waits (polling) until `done` answers true; false when `timeout` passed first.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// True once the process holds no more descriptors than `before` again.
// Waits, and allows fewer: a descriptor another thread held for a moment
// when `before` was counted (a log write, a look into /proc) is no leak.
inline bool descriptorsBackTo(size_t before)
{
    return waitUntil([before] { return openDescriptorCount() <= before; });
}

// A logger that keeps every message, and a server started on a port of the
// system's choice (startServer); counts the descriptors open before.
class WebSocketServerTestBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        DDLog::resetForTesting();
        MyGlobals::sharedMyGlobals().resetForTesting();
        logger_ = std::make_shared<RecordingLogger>();
        DDLog::addLogger(logger_);
        descriptorsBefore_ = openDescriptorCount();
    }

    void TearDown() override
    {
        // Stopped here, not only released: a handler that is running keeps the
        // server alive a moment longer, and it should log into this test.
        if (server_)
            server_->stop();
        server_.reset();
        DDLog::flushLog();
        DDLog::resetForTesting();
        MyGlobals::sharedMyGlobals().resetForTesting();
    }

    // The server holds `delegate` weakly: the test keeps it. Every line about
    // its clients is logged (a test that counts them sets the budget back).
    void startServer(const std::shared_ptr<QVTWebSocketServerDelegate>& delegate)
    {
        server_ = QVTWebSocketServer::create();
        server_->clientLogForTesting().setBudget(UINT32_MAX, std::chrono::milliseconds(1));
        server_->setDelegate(delegate);
        ASSERT_TRUE(server_->startOnPort(0));
        port_ = server_->port();
    }

    // How many logged messages equal `text`.
    size_t loggedCount(const std::string& text)
    {
        DDLog::flushLog();
        auto texts = logger_->texts();
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }
    size_t loggedCountStartingWith(const std::string& prefix)
    {
        DDLog::flushLog();
        size_t count = 0;
        for (const auto& text : logger_->texts())
            count += text.rfind(prefix, 0) == 0;
        return count;
    }
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return waitUntil([&] { return loggedCount(text) > 0; }, timeout);
    }

    // A client that has completed the handshake.
    WebSocketTestClient openClient()
    {
        WebSocketTestClient client;
        EXPECT_TRUE(client.open(port_));
        return client;
    }

    // Whether `client` still gets answers: a ping comes back as the next frame.
    static bool answersPing(WebSocketTestClient& client, const std::string& payload = "still there")
    {
        ClientFrame ping;
        ping.opcode = 9;
        ping.payload = bytesOf(payload);
        if (!client.sendFrame(ping))
            return false;
        auto frame = client.readFrame();
        return frame && frame->opcode == 10 && frame->text() == payload;
    }

    static bool echoes(WebSocketTestClient& client, const std::string& text)
    {
        if (!client.sendMessage(text))
            return false;
        auto frame = client.readFrame();
        return frame && frame->opcode == 1 && frame->text() == text;
    }

    std::shared_ptr<RecordingLogger> logger_;
    std::shared_ptr<QVTWebSocketServer> server_;
    uint16_t port_ = 0;
    size_t descriptorsBefore_ = 0;
};

// A started server with an echoing delegate.
class WebSocketServerTest : public WebSocketServerTestBase {
protected:
    void SetUp() override
    {
        WebSocketServerTestBase::SetUp();
        startServer(delegate_);
    }

    std::shared_ptr<EchoDelegate> delegate_ = std::make_shared<EchoDelegate>();
};

}
