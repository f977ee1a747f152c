// One ICE session of one call path over the stack's ICE agent: it gathers
// this device's candidates and describes them as one text, runs the checks
// against the peer's text, says whether the path is direct or relayed, and
// then carries datagrams both ways on component 1.
//
// Thread: every operation, agent callback and handler runs on the network
// service's poll thread; the channel is the only user.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/network_service.h"
#include "stack/nat/ice_agent.h"

namespace zindrok::network {

class dns_resolver;

class ice : public net_object, public std::enable_shared_from_this<ice> {
  public:
    enum connection_type { none = 0, direct = 1, relayed = 2 };
    enum proto_type { TCP = 0, UDP = 1 };
    // The numbers are logged.
    enum state_type : unsigned {
        closed = 0,
        initialising = 1,
        created = 2,
        creation_failed = 3,
        negotiating = 4,
        connected = 5,
    };

    using created_handler = std::function<void(bool success, const std::string& description)>;
    using negotiated_handler = std::function<void(bool success, connection_type type)>;
    using receive_handler = std::function<void(const buffer& packet)>;

    // Credentials this system makes: a 2-character user fragment and a
    // 4-character password, shorter than the 4 and 22 of the ICE standard.
    struct credential_length {
        static constexpr std::size_t ufrag = 2;
        static constexpr std::size_t pwd = 4;
    };
    static constexpr unsigned short kDefaultRelayPort = 3478;

    // The relay server text split into the relay (STUN and TURN) and the
    // UDP-over-TCP proxy: "host", "host:port,", "host:port,proxy:port".
    struct relay_address {
        std::string host1;
        unsigned short port1 = 0;
        std::string host2;
        unsigned short port2 = 0;
    };
    static relay_address split_relay_server(const std::string& text);

    static std::shared_ptr<ice> create(std::shared_ptr<network_service> service,
                                       const std::string& relay_server,
                                       const std::string& relay_auth, bool testing_relay);
    ~ice() override;

    void async_initalize(created_handler on_created, proto_type proto, bool relay_enabled);
    void async_start(bool controlling, const std::string& remote_description,
                     negotiated_handler on_negotiated);
    void set_receive_handler(receive_handler handler);
    void async_send(const buffers& packet);
    // Ends the checks; the agent, its sockets and the handlers stay.
    void stop();
    void close();

    unsigned state() const { return state_; }
    const std::string& relay_auth() const { return relay_auth_; }

    // Tests: the agent binds here instead of the host's interfaces.
    void set_bound_address_for_testing(const sockaddr_in& address) { bound_address_ = address; }

  private:
    ice(std::shared_ptr<network_service> service, const std::string& relay_server,
        const std::string& relay_auth, bool testing_relay);

    void create_agent(const relay_address& relay, std::optional<sockaddr_in> server);
    void fail_creation();
    static void on_agent_complete(const std::weak_ptr<ice>& self,
                                  stack::nat::IceAgent::Operation operation, int status);
    void handle_ice_create_complete(int status);
    void handle_ice_negotiation_complete(int status);
    void on_agent_data(const std::uint8_t* data, std::size_t size,
                       const stack::nat::StunAddress& from);

    std::weak_ptr<ice> weak_self_;
    std::string relay_server_;
    std::string relay_auth_;
    bool testing_relay_;
    std::shared_ptr<stack::nat::IceAgent> agent_;
    std::shared_ptr<dns_resolver> resolver_;
    unsigned state_ = closed;
    created_handler on_created_;
    negotiated_handler on_negotiated_;
    receive_handler on_receive_;
    bool relay_enabled_ = false;
    std::shared_ptr<ice> keep_alive_self_;
    std::vector<stack::nat::IceCandidate> remote_candidates_;
    std::optional<sockaddr_in> bound_address_;
};

}  // namespace zindrok::network
