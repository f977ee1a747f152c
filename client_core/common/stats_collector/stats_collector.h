// The process-wide statistics collector: gathers usage and call-setup items and
// sends them as "key=value&..." lines, one UDP datagram each, to the
// statistics server.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_base/pr/mutex.h"
#include "client_core/common/stats_collector/call_data.h"

namespace stack::net {
class ActiveSocket;
}
namespace zindrok::network {
class dns_resolver;
class timer;
}  // namespace zindrok::network

namespace zindrok {

// Apart from the life cycle, the traffic counters and the provider ids, every
// operation copies its arguments and posts a step to the network service; the
// steps run one at a time on its poll thread, in posting order, so the texts,
// providers, socket, timer and resolver there need no lock. Each posted step
// holds a shared pointer to the collector.
class stats_collector : public std::enable_shared_from_this<stats_collector> {
  public:
    enum LogLevel : int32_t { error = 0, info = 1 };
    // Appends "key=value" pairs to the text it is given.
    using report_callback = std::function<void(std::string&)>;
    // Returned when an empty callback is refused.
    static constexpr uint32_t kNoProvider = 0xFFFFFFFFu;
    static constexpr size_t kMaxLineLength = 1400;  // longer lines are logged as errors
    static constexpr size_t kFlushLength = 600;     // pending texts longer than this go out
    // The most one IPv4 UDP datagram carries (65535 less the IP and UDP headers).
    static constexpr size_t kMaxDatagramLength = 65507;
    static constexpr size_t kNameBytes = 20;
    static constexpr uint32_t kDefaultReportPeriodMs = 15000;

    // Traffic counters in member order.
    struct traffic {
        uint32_t sent_clear = 0;
        uint32_t sent_set = 0;
        uint32_t received_clear = 0;
        uint32_t received_set = 0;
    };

    static void initialize_singleton();
    static void shutdown_singleton();
    // Empty before initialize_singleton and after shutdown_singleton.
    static std::shared_ptr<stats_collector> get_instance();

    stats_collector();
    virtual ~stats_collector();
    stats_collector(const stats_collector&) = delete;
    stats_collector& operator=(const stats_collector&) = delete;

    // Runs at once: NAT, relay and protocol back to "unknown", no call data,
    // no providers.
    void reset();

    // Posted.
    void start();
    void close();
    void reopen_socket();
    void close_socket();
    void resolve_server(const std::string& host, uint16_t port);
    void start_report_timer();
    void stop_report_timer();
    void set_report_period(uint32_t milliseconds);
    void set_uid(const std::string& text);
    void set_phone_number(const std::string& text);
    void set_email(const std::string& text);
    void set_device(const std::string& text);
    void set_relay(const std::string& text);
    void set_nat(const std::string& text);
    void set_proto(const std::string& text);
    void set_name(const std::string& text);
    void log_to_server(LogLevel level, const std::string& item, const std::string& peer_key);
    void add_stat(const std::string& item, const std::string& peer_key);
    void log_time(const std::string& key, const std::string& peer_key);
    void flush();
    void finish();
    void start_call_data(const std::string& call_id, const std::string& peer_id,
                         call_data::call_type type, const std::string& peer_account_id);
    // The id is returned at once; the provider joins the reports once the
    // posted insertion has run.
    uint32_t register_report_callback(const report_callback& callback);
    void unregister_report_callback(uint32_t id);

    // Traffic counters; any thread, at once.
    void add_sent_bytes(uint32_t count, bool flag);
    void add_received_bytes(uint32_t count, bool flag);
    traffic get_traffic();
    void clear_traffic();

    // The display name as it is stored: at most 20 bytes, cut before a
    // character that would not fit whole; CR and LF to blanks, "&" to "%".
    static std::string clean_name(const std::string& name);

    // Poll thread: the shared front of every line, ending with "&".
    std::string common_part(const std::string& peer_key);
    // Poll thread: the half that lines of the current call use.
    call_data& current_call_data();

  private:
    void post(const char* operation, std::function<void(stats_collector&)> step);

    void open_socket();
    void close_socket_now();
    void send_line(const std::string& line);
    static std::vector<std::string> lines_that_fit(const std::string& head,
                                                   const std::string& text);
    void __log_to_server(LogLevel level, const std::string& text, const std::string& peer_key);
    void __report_now();
    void __server_host_resolved(const std::vector<unsigned int>& addresses);
    void resolve_step(const std::string& host, uint16_t port);
    void arm_report_timer();
    void on_report_timer();
    void stop_report_timer_now();
    void cancel_resolver();
    void add_step(const std::string& item, const std::string& peer_key);
    void flush_step();
    void finish_step();
    void start_step();
    void close_step();

    // Poll thread (reset also runs once on the start-up thread, before any use).
    std::shared_ptr<stack::net::ActiveSocket> socket_;
    sockaddr_in server_address_{};
    uint32_t server_address_length_ = 0;
    std::map<uint32_t, report_callback> providers_;
    uint32_t report_period_ms_ = kDefaultReportPeriodMs;
    std::string version_;
    std::string connection_;
    std::string device_;
    std::string nat_;
    std::string proto_;
    std::string uid_ = "unknown";
    std::string name_;
    std::string phone_number_;
    std::string email_;
    std::string relay_;
    std::string general_text_;
    std::shared_ptr<network::timer> report_timer_;
    std::shared_ptr<network::dns_resolver> resolver_;
    uint16_t server_port_ = 0;
    bool call_data_active_ = false;
    call_data::call_type call_type_ = call_data::callee;
    caller_call_data caller_half_;
    callee_call_data callee_half_;

    pr::mutex id_lock_;
    uint32_t next_provider_id_ = 0;  // guarded by id_lock_
    pr::mutex counters_lock_;
    traffic traffic_;             // guarded by counters_lock_
    const int64_t time_base_ms_;  // steady clock at construction
};

namespace network {
// The kind of connection the connectivity driver reports: "wifi", "3G" or
// "unknown" (also when no driver is registered).
std::string connection_type_string();
}  // namespace network

}  // namespace zindrok
