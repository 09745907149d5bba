#include "PeerEchoServer.h"

#define ASIO_STANDALONE
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <thread>

namespace lorvane::bench {

struct PeerEchoServer::State {
    using Server = websocketpp::server<websocketpp::config::asio>;
    Server server;
    uint16_t port = 0;
    std::thread thread;
};

PeerEchoServer::PeerEchoServer()
    : state_(std::make_unique<State>())
{
    auto& server = state_->server;
    server.clear_access_channels(websocketpp::log::alevel::all);
    server.clear_error_channels(websocketpp::log::elevel::all);
    server.init_asio();
    server.set_reuse_addr(true);
    // Nagle's algorithm off, as the server under test has it.
    server.set_tcp_post_init_handler([&server](websocketpp::connection_hdl handle) {
        asio::error_code ignored;
        server.get_con_from_hdl(handle)->get_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    });
    server.set_message_handler([&server](websocketpp::connection_hdl handle, State::Server::message_ptr message) {
        server.send(handle, message->get_payload(), message->get_opcode());
    });
    server.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    server.start_accept();
    asio::error_code error;
    state_->port = server.get_local_endpoint(error).port();
    state_->thread = std::thread([&server] { server.run(); });
}

PeerEchoServer::~PeerEchoServer()
{
    state_->server.stop_listening();
    state_->server.stop();
    state_->thread.join();
}

uint16_t PeerEchoServer::port() const
{
    return state_->port;
}

}
