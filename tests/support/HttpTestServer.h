#pragma once

// Starts tests/support/http_test_server.py (Debian's /usr/bin/python3) on
// 127.0.0.1 for a test, tells its port, sets its answers and reads back the
// requests it stored. The server and its folder go with the object.

#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace lorvane::testing {

class HttpTestServer {
public:
    // A plain HTTP server; with a certificate and key (PEM files) an HTTPS one.
    explicit HttpTestServer(const std::string& certificateFile = {}, const std::string& keyFile = {})
        : process_(arguments(folder_.path(), certificateFile, keyFile))
    {
        if (port() <= 0)
            ADD_FAILURE() << "the test server did not start";
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return process_.port(); }
    // e.g. "/Uploaded" => "http://127.0.0.1:41234/Uploaded"
    std::string url(const std::string& path, const std::string& scheme = "http") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(port()) + path;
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
    static std::vector<std::string> arguments(const std::string& folder, const std::string& certificateFile,
        const std::string& keyFile)
    {
        std::vector<std::string> arguments = { "/usr/bin/python3",
            std::string(LORVANE_SOURCE_DIR) + "/tests/support/http_test_server.py", folder };
        if (!certificateFile.empty()) {
            arguments.push_back(certificateFile);
            arguments.push_back(keyFile);
        }
        return arguments;
    }

    TemporaryFolder folder_ { "http-test-server" };
    testing_support::ServerProcess process_;
};

}
