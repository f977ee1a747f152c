// A direct UDP path between two hosts when at least one sits behind a
// symmetric NAT, found by port prediction. Each side learns its mapped address
// from the STUN server with a fresh socket and tells the peer over the call's
// current channel (type 85 from the calling side, 86 from the called side);
// then both fire DETECT probes at the ports the peer's NAT should open next.
// The first probe from the peer's mapped address fixes the path; after that
// the traverser carries a channel's packets over it (marker 0xF003).
//
// Probe packets: a big-endian 16-bit type (0xF001 DETECT, 0xF002
// DETECT_RESPONSE, 0xF003 data) and, for data, one channel packet. Probes
// come only from the peer's mapped IPv4 address: the port changes with every
// mapping of a symmetric NAT, the address does not.
//
// Thread: everything runs on the network service's poll thread;
// `set_receive_handler` and `close` post themselves from other threads, and
// `close` does not wait.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/network_service.h"

namespace zindrok::network {

class channel;
class datagram_socket;
class dns_resolver;
class timer;

class symm_nat_traverser : public net_object,
                           public std::enable_shared_from_this<symm_nat_traverser> {
  public:
    using result_callback = std::function<void(std::shared_ptr<symm_nat_traverser>, bool success)>;
    using receive_handler = std::function<void(const buffer& packet)>;

    static constexpr std::uint16_t kDetect = 0xF001;
    static constexpr std::uint16_t kDetectResponse = 0xF002;
    static constexpr std::uint16_t kData = 0xF003;
    static constexpr std::uint8_t kCallerMappedType = 85;
    static constexpr std::uint8_t kCalleeMappedType = 86;
    static constexpr std::size_t kMappedMessageSize = 6;
    static constexpr int kCandidateSockets = 10;
    static constexpr int kBursts = 2;
    static constexpr unsigned kBurstGapMs = 3000;

    // One DETECT of a burst: from candidate socket `socket` (-1: the base
    // socket) to the peer's mapped address at `port`.
    struct probe_target {
        int socket;
        std::uint16_t port;
        bool operator==(const probe_target&) const = default;
    };
    // The DETECTs of one burst for the two NAT kinds and this side's role.
    static std::vector<probe_target> burst_targets(bool local_symmetric, bool remote_symmetric,
                                                   bool calling_side, std::uint16_t remote_port);

    // The peer's mapped address as its message of type 85 or 86 carries it:
    // a big-endian port, then a big-endian IPv4 address. One too short, or
    // naming address 0 or port 0 (nowhere to probe), is refused with a log
    // line.
    struct mapped_address {
        std::uint32_t ip;
        std::uint16_t port;
    };
    static std::optional<mapped_address> read_mapped_address(const buffer& payload);

    // The type of a probe packet from the peer: kDetect, kDetectResponse or
    // kData. One too short for a type, or of another type, is refused with a
    // log line.
    static std::optional<std::uint16_t> read_probe_type(const buffer& packet);

    // Both sides create one; it registers for the peer's mapped address on
    // `current` and starts looking up the STUN server.
    static std::shared_ptr<symm_nat_traverser> create(std::shared_ptr<network_service> service,
                                                      bool local_symmetric, bool remote_symmetric,
                                                      std::shared_ptr<channel> current,
                                                      result_callback on_result);
    ~symm_nat_traverser() override;

    // Calling side only, on the poll thread.
    void start_initiate(std::uint32_t initiate_id);
    // One channel packet over the path; dropped before a path is selected.
    void async_send(buffers& packet);
    void set_receive_handler(receive_handler handler);
    void close();

    // Poll thread.
    bool has_path() const { return selected_socket_ != nullptr; }
    std::uint32_t initiate_id() const { return initiate_id_; }

  private:
    symm_nat_traverser(std::shared_ptr<network_service> service, bool local_symmetric,
                       bool remote_symmetric, std::shared_ptr<channel> current,
                       result_callback on_result);

    void __init();
    void stun_server_resolved(const std::vector<unsigned int>& addresses);
    void __start_initiate(const std::vector<unsigned int>& addresses, std::uint32_t initiate_id);
    void open_base_socket();
    void send_binding_request();
    void handle_receive_from_base_udp_socket(const buffer& packet, unsigned int ip,
                                             unsigned short port);
    void handle_receive_caller_ip_port(const buffer& payload);
    void handle_receive_callee_ip_port(const buffer& payload);
    void start_probing();
    void handle_symm_send_detect_packets_timeout(int bursts_left);
    void handle_receive_from_candidate_socket(const std::shared_ptr<datagram_socket>& socket,
                                              const buffer& packet, unsigned int ip,
                                              unsigned short port);
    void send_probe(const std::shared_ptr<datagram_socket>& socket, std::uint16_t type,
                    unsigned int ip, unsigned short port);
    bool read_mapped(const buffer& payload);
    void send_mapped(std::uint8_t type, std::uint16_t port, std::uint32_t ip);
    // set_receive_handler on the service thread.
    void install_receive_handler(receive_handler handler);
    void __close();
    const char* side() const { return calling_side_ ? "calleR" : "calleE"; }

    std::shared_ptr<channel> channel_;
    std::shared_ptr<datagram_socket> base_socket_;
    std::vector<std::shared_ptr<datagram_socket>> candidate_sockets_;
    std::uint32_t stun_ip_ = 0;
    std::uint16_t stun_port_ = 0;
    std::uint32_t remote_ip_ = 0;
    std::uint16_t remote_port_ = 0;
    std::string transaction_id_;
    bool local_symmetric_;
    bool remote_symmetric_;
    bool calling_side_ = false;
    bool closed_ = false;
    // Called side: the binding request waits for the server's address.
    bool request_waits_for_server_ = false;
    receive_handler receive_handler_;
    std::shared_ptr<timer> probe_timer_;
    std::uint32_t initiate_id_ = 0;
    result_callback on_result_;
    std::shared_ptr<datagram_socket> selected_socket_;
    std::uint32_t selected_ip_ = 0;
    std::uint16_t selected_port_ = 0;
    std::shared_ptr<dns_resolver> resolver_;
};

}  // namespace zindrok::network
