#include "WebSocketServerFixture.h"

#include <cstdio>
#include <sys/wait.h>

namespace lorvane {
namespace {

using testing_support::waitUntil;
using testing_support::WebSocketServerTest;

const std::string kPeersDir = std::string(LORVANE_SOURCE_DIR) + "/tests/monitoring/peers";

struct RunResult {
    int status = -1;
    std::string output;
};

// Runs a shell command, output and errors together.
RunResult run(const std::string& command)
{
    RunResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, count);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The node of Debian's packages that loads Debian's ws module.
std::string nodeWithWs()
{
    for (const char* candidate : { "/usr/bin/node", "/usr/bin/nodejs" }) {
        if (run(std::string("NODE_PATH=/usr/share/nodejs ") + candidate + " -e \"require('ws')\"").status == 0)
            return candidate;
    }
    return {};
}

class WebSocketPeersTest : public WebSocketServerTest {
protected:
    void expectPeerPasses(const std::string& command)
    {
        auto result = run(command + " " + std::to_string(port_));
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output.find("FAIL"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("ok clean close answered"), std::string::npos) << result.output;
        // Abrupt ends included, every connection is gone afterwards.
        EXPECT_TRUE(waitUntil([&] { return server_->connectionCountForTesting() == 0; }));
        EXPECT_EQ(loggedCountStartingWith("WebSocket write failed"), 0u);
    }
};

TEST_F(WebSocketPeersTest, PythonWebsockets)
{
    expectPeerPasses("/usr/bin/python3 " + kPeersDir + "/python_client.py");
    EXPECT_EQ(loggedCount("WebSocket binary frame ignored: this server only answers text requests"), 1u);
}

TEST_F(WebSocketPeersTest, NodeWs)
{
    std::string node = nodeWithWs();
    ASSERT_FALSE(node.empty()) << "no node can load ws from /usr/share/nodejs: run scripts/setup (nodejs, node-ws)";
    expectPeerPasses("NODE_PATH=/usr/share/nodejs " + node + " " + kPeersDir + "/node_client.js");
    EXPECT_EQ(loggedCount("WebSocket binary frame ignored: this server only answers text requests"), 1u);
}

}
}
