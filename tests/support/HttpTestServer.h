#pragma once

// Starts tests/support/http_test_server.py (Debian's /usr/bin/python3) on
// 127.0.0.1 for a test, tells its port, sets its answers and reads back the
// requests it stored. The server and its folder go with the object.

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <strings.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lorvane::testing {

class HttpTestServer {
public:
    // A plain HTTP server; with a certificate and key (PEM files) an HTTPS one.
    explicit HttpTestServer(const std::string& certificateFile = {}, const std::string& keyFile = {})
    {
        std::string script = std::string(LORVANE_SOURCE_DIR) + "/tests/support/http_test_server.py";
        std::vector<std::string> arguments = { "/usr/bin/python3", script, folder_.path() };
        if (!certificateFile.empty()) {
            arguments.push_back(certificateFile);
            arguments.push_back(keyFile);
        }
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        std::string line;
        char c;
        while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(pipeEnds[0]);
        port_ = std::atoi(line.c_str());
        if (port_ <= 0)
            ADD_FAILURE() << "the test server did not start: '" << line << "'";
    }

    ~HttpTestServer()
    {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) { }
        }
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    // e.g. "/Uploaded" => "http://127.0.0.1:41234/Uploaded"
    std::string url(const std::string& path, const std::string& scheme = "http") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    // How the server answers from now on (see the script): e.g.
    // {"status": 404, "body": "missing"} or {"stallSeconds": 30}.
    void setAnswer(const nlohmann::json& answer) const
    {
        std::string temporary = folder_.path("answer.json.tmp");
        std::ofstream(temporary) << answer.dump();
        std::filesystem::rename(temporary, folder_.path("answer.json"));
    }

    // The record of request `number` (1, 2, ...) once complete, waiting up to
    // 20 seconds for it; nullopt when it did not come.
    std::optional<nlohmann::json> request(int number) const
    {
        std::string path = folder_.path("request-" + std::to_string(number) + ".json");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nlohmann::json::parse(TemporaryFolder::read(path));
    }
    // How many requests have been stored so far.
    int requestCount() const
    {
        int count = 0;
        while (std::filesystem::exists(folder_.path("request-" + std::to_string(count + 1) + ".json")))
            ++count;
        return count;
    }
    std::string body(int number) const { return TemporaryFolder::read(folder_.path("request-" + std::to_string(number) + ".body")); }
    std::string partPath(int number, int part) const
    {
        return folder_.path("request-" + std::to_string(number) + ".part-" + std::to_string(part));
    }

    // The value of a header of a stored request; nullopt when it is absent.
    static std::optional<std::string> header(const nlohmann::json& record, const std::string& name)
    {
        for (const auto& pair : record["headers"]) {
            std::string key = pair[0];
            if (strcasecmp(key.c_str(), name.c_str()) == 0)
                return pair[1].get<std::string>();
        }
        return std::nullopt;
    }
    static int headerCount(const nlohmann::json& record, const std::string& name)
    {
        int count = 0;
        for (const auto& pair : record["headers"]) {
            std::string key = pair[0];
            count += strcasecmp(key.c_str(), name.c_str()) == 0;
        }
        return count;
    }

private:
    TemporaryFolder folder_ { "http-test-server" };
    pid_t child_ = -1;
    int port_ = 0;
};

}
