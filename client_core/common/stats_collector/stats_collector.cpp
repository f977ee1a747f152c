#include "client_core/common/stats_collector/stats_collector.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <utility>

#include "client_base/sys/clock.h"
#include "client_base/sys/time_val.h"
#include "client_core/common/driver/connectivity.h"
#include "client_core/common/network/dns_resolver.h"
#include "client_core/common/network/network_log.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/timer.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/config/version.h"
#include "stack/net/active_socket.h"
#include "stack/net/status.h"

namespace zindrok {

namespace {

using log::kDebug;
using log::kError;

constexpr size_t kLineReserve = 2048;
constexpr const char* kUnknown = "unknown";

std::mutex& instance_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<stats_collector>& instance() {
    static std::shared_ptr<stats_collector> collector;
    return collector;
}

char level_letter(stats_collector::LogLevel level) {
    switch (level) {
        case stats_collector::error:
            return 'e';
        case stats_collector::info:
            return 'i';
    }
    return 'u';
}

}  // namespace

namespace network {

std::string connection_type_string() {
    auto* connectivity = dynamic_cast<Connectivity*>(driver::getDriver(driver::kConnectivity));
    if (connectivity == nullptr) return kUnknown;
    switch (connectivity->getNetworkStatus().connection_type) {
        case kConnectionWifi:
            return "wifi";
        case kConnection3G:
            return "3G";
        default:
            return kUnknown;
    }
}

}  // namespace network

void stats_collector::initialize_singleton() {
    auto fresh = std::make_shared<stats_collector>();
    std::lock_guard<std::mutex> lock(instance_mutex());
    instance() = std::move(fresh);
}

void stats_collector::shutdown_singleton() {
    std::shared_ptr<stats_collector> dropped;
    std::lock_guard<std::mutex> lock(instance_mutex());
    dropped.swap(instance());
}

std::shared_ptr<stats_collector> stats_collector::get_instance() {
    std::lock_guard<std::mutex> lock(instance_mutex());
    return instance();
}

// Elapsed times come from the steady clock: unlike wall time held from going
// back, it keeps counting when the wall clock is set back.
stats_collector::stats_collector() : time_base_ms_(pr::steady_ms()) {
    general_text_.reserve(kLineReserve);
}

stats_collector::~stats_collector() {
    if (report_timer_) report_timer_->cancel();
    if (resolver_) resolver_->cancel();
    // The socket closes itself when the last reference goes.
}

// ---------------------------------------------------------------------------
// Posting

void stats_collector::post(const char* operation, std::function<void(stats_collector&)> step) {
    std::shared_ptr<network::network_service> service = network::network_service::get_instance();
    if (!service) {
        ZK_NET_LOG(kDebug, "zindrok::stats_collector::post",
                   "stats_collector::%s dropped: no network service", operation);
        return;
    }
    service->post([self = shared_from_this(), step = std::move(step)] { step(*self); });
}

void stats_collector::start() {
    post("start", [](stats_collector& s) { s.start_step(); });
}

void stats_collector::close() {
    post("close", [](stats_collector& s) { s.close_step(); });
}

void stats_collector::reopen_socket() {
    post("reopen_socket", [](stats_collector& s) {
        s.close_socket_now();
        s.open_socket();
    });
}

void stats_collector::close_socket() {
    post("close_socket", [](stats_collector& s) { s.close_socket_now(); });
}

void stats_collector::resolve_server(const std::string& host, uint16_t port) {
    post("resolve_server", [host, port](stats_collector& s) { s.resolve_step(host, port); });
}

void stats_collector::start_report_timer() {
    post("start_report_timer", [](stats_collector& s) { s.arm_report_timer(); });
}

void stats_collector::stop_report_timer() {
    post("stop_report_timer", [](stats_collector& s) { s.stop_report_timer_now(); });
}

void stats_collector::set_report_period(uint32_t milliseconds) {
    post("set_report_period",
         [milliseconds](stats_collector& s) { s.report_period_ms_ = milliseconds; });
}

#define ZK_STATS_SETTER(name, member)                                 \
    void stats_collector::name(const std::string& text) {             \
        post(#name, [text](stats_collector& s) { s.member = text; }); \
    }
ZK_STATS_SETTER(set_uid, uid_)
ZK_STATS_SETTER(set_phone_number, phone_number_)
ZK_STATS_SETTER(set_email, email_)
ZK_STATS_SETTER(set_device, device_)
ZK_STATS_SETTER(set_relay, relay_)
ZK_STATS_SETTER(set_nat, nat_)
ZK_STATS_SETTER(set_proto, proto_)
#undef ZK_STATS_SETTER

void stats_collector::set_name(const std::string& text) {
    post("set_name", [name = clean_name(text)](stats_collector& s) { s.name_ = name; });
}

void stats_collector::log_to_server(LogLevel level, const std::string& item,
                                    const std::string& peer_key) {
    post("log_to_server",
         [level, item, peer_key](stats_collector& s) { s.__log_to_server(level, item, peer_key); });
}

void stats_collector::add_stat(const std::string& item, const std::string& peer_key) {
    post("add_stat", [item, peer_key](stats_collector& s) { s.add_step(item, peer_key); });
}

void stats_collector::log_time(const std::string& key, const std::string& peer_key) {
    post("log_time", [key, peer_key](stats_collector& s) {
        const int64_t elapsed = pr::steady_ms() - s.time_base_ms_;
        s.add_step(key + "=" + std::to_string(elapsed), peer_key);
    });
}

void stats_collector::flush() {
    post("flush", [](stats_collector& s) { s.flush_step(); });
}

void stats_collector::finish() {
    post("finish", [](stats_collector& s) { s.finish_step(); });
}

void stats_collector::start_call_data(const std::string& call_id, const std::string& peer_id,
                                      call_data::call_type type,
                                      const std::string& peer_account_id) {
    post("start_call_data", [call_id, peer_id, type, peer_account_id](stats_collector& s) {
        s.call_data_active_ = true;
        s.call_type_ = type;
        s.current_call_data().start(call_id, peer_id, peer_account_id);
    });
}

uint32_t stats_collector::register_report_callback(const report_callback& callback) {
    if (!callback) {
        // Calling it at the next report would end the poll thread.
        ZK_NET_LOG(kError, "zindrok::stats_collector::register_report_callback",
                   "stats_collector: empty report callback refused");
        return kNoProvider;
    }
    uint32_t id;
    {
        pr::scoped_lock hold(id_lock_);
        id = next_provider_id_++;
    }
    post("register_report_callback",
         [id, callback](stats_collector& s) { s.providers_.emplace(id, callback); });
    return id;
}

void stats_collector::unregister_report_callback(uint32_t id) {
    post("unregister_report_callback", [id](stats_collector& s) { s.providers_.erase(id); });
}

// ---------------------------------------------------------------------------
// Traffic counters

void stats_collector::add_sent_bytes(uint32_t count, bool flag) {
    pr::scoped_lock hold(counters_lock_);
    (flag ? traffic_.sent_set : traffic_.sent_clear) += count;
}

void stats_collector::add_received_bytes(uint32_t count, bool flag) {
    pr::scoped_lock hold(counters_lock_);
    (flag ? traffic_.received_set : traffic_.received_clear) += count;
}

stats_collector::traffic stats_collector::get_traffic() {
    pr::scoped_lock hold(counters_lock_);
    return traffic_;
}

void stats_collector::clear_traffic() {
    pr::scoped_lock hold(counters_lock_);
    traffic_ = traffic{};
}

// ---------------------------------------------------------------------------
// Lines

std::string stats_collector::clean_name(const std::string& name) {
    size_t keep = name.size();
    if (keep > kNameBytes) {
        keep = kNameBytes;
        // Byte 20 continuing a character: that character does not fit whole.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string cleaned = name.substr(0, keep);
    for (char& c : cleaned) {
        if (c == '\r' || c == '\n') c = ' ';
        if (c == '&') c = '%';
    }
    return cleaned;
}

std::string stats_collector::common_part(const std::string& peer_key) {
    connection_ = network::connection_type_string();
    if (version_.empty()) version_ = util::getClientVersionString();
    std::string part;
    part.reserve(kLineReserve);
    part += "uid=" + report_value(uid_);
    part += "&ver=" + report_value(version_);
    part += "&fbver=8&dbg=0";
    part += "&net=" + report_value(connection_);
    part += "&dev=" + report_value(device_);
    part += "&relay=" + report_value(relay_);
    part += "&push_enb=N";
    part += "&nat=" + report_value(nat_);
    part += "&proto=" + report_value(proto_);
    part += "&name=" + report_value(name_);
    part += "&pn=" + report_value(phone_number_);
    part += "&email=" + report_value(email_);
    part += '&';
    if (call_data_active_) part += current_call_data().report_part(peer_key);
    return part;
}

call_data& stats_collector::current_call_data() {
    if (call_type_ != call_data::callee) return caller_half_;
    return callee_half_;
}

// A line that one datagram cannot carry would fail to send whole: its pairs
// go out in as many lines as they need, each with the line's own head, and a
// general text's items keep their leading "&". What cannot fit even alone
// with the head is logged and left out.
std::vector<std::string> stats_collector::lines_that_fit(const std::string& head,
                                                         const std::string& text) {
    if (head.size() + text.size() <= kMaxDatagramLength) return {head + text};
    std::vector<std::string> lines;
    if (head.size() >= kMaxDatagramLength) {
        ZK_NET_LOG(kError, "zindrok::stats_collector::lines_that_fit",
                   "stats_collector: line of %zu bytes dropped, its common part alone fills a "
                   "datagram",
                   head.size() + text.size());
        return lines;
    }
    const bool items_lead = text.front() == '&';
    std::string line = head;
    bool has_pairs = false;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('&', begin);
        if (end == std::string::npos) end = text.size();
        const std::string_view pair(text.data() + begin, end - begin);
        begin = end + 1;
        if (pair.empty()) continue;
        if (head.size() + (items_lead ? 1 : 0) + pair.size() > kMaxDatagramLength) {
            ZK_NET_LOG(kError, "zindrok::stats_collector::lines_that_fit",
                       "stats_collector: pair of %zu bytes dropped, longer than a datagram "
                       "carries: %.40s",
                       pair.size(), std::string(pair).c_str());
            continue;
        }
        if (has_pairs && line.size() + 1 + pair.size() > kMaxDatagramLength) {
            lines.push_back(std::move(line));
            line = head;
            has_pairs = false;
        }
        if (items_lead || has_pairs) line += '&';
        line += pair;
        has_pairs = true;
    }
    if (has_pairs) lines.push_back(std::move(line));
    return lines;
}

void stats_collector::__log_to_server(LogLevel level, const std::string& text,
                                      const std::string& peer_key) {
    std::string head;
    head.reserve(kLineReserve);
    head += "type=";
    head += level_letter(level);
    head += '&';
    head += common_part(peer_key);
    for (const std::string& line : lines_that_fit(head, text)) {
        if (line.size() > kMaxLineLength) {
            ZK_NET_LOG(kError, "zindrok::stats_collector::__log_to_server",
                       "log are too lengthy, len = %lu, log str:",
                       static_cast<unsigned long>(line.size()));
            ZK_NET_LOG(kError, "zindrok::stats_collector::__log_to_server", "%s", line.c_str());
        }
        send_line(line);
    }
}

void stats_collector::__report_now() {
    const std::map<uint32_t, report_callback> providers = providers_;
    if (providers.empty()) return;
    std::string head;
    head.reserve(kLineReserve);
    head += "type=p&";
    head += common_part(std::string());
    std::string texts;
    texts.reserve(kLineReserve);
    for (const auto& [id, provider] : providers) {
        std::string text;
        provider(text);
        texts += text;
        texts += '&';
    }
    texts.pop_back();
    for (const std::string& line : lines_that_fit(head, texts)) send_line(line);
}

// ---------------------------------------------------------------------------
// Socket and server

void stats_collector::open_socket() {
    std::shared_ptr<network::network_service> service = network::network_service::get_instance();
    if (!service) return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;  // the next send finds no socket and drops its line
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 &&
        stack::net::last_error_status() == stack::net::status_from_errno(EACCES)) {
        ::close(fd);
        return;
    }
    stack::net::ActiveSocket::create(service->io_queue(), fd,
                                     stack::net::ActiveSocket::Type::kDatagram, nullptr, &socket_);
}

void stats_collector::close_socket_now() {
    if (!socket_) return;
    socket_->close();
    socket_.reset();
}

void stats_collector::send_line(const std::string& line) {
    if (server_address_length_ == 0 || !socket_) return;
    int st = socket_->sendto_now(line.data(), line.size(), server_address_);
    if (st == stack::net::kOk) return;
    ZK_NET_LOG(kError, "zindrok::stats_collector::send",
               "stats_collector socket send error, st = %u, reopen socket",
               static_cast<unsigned>(st));
    close_socket_now();
    open_socket();
    st = socket_ ? socket_->sendto_now(line.data(), line.size(), server_address_)
                 : stack::net::kInvalid;
    if (st != stack::net::kOk) {
        ZK_NET_LOG(kError, "zindrok::stats_collector::send",
                   "stats_collector socket send error, st = %u, try again",
                   static_cast<unsigned>(st));
    }
}

void stats_collector::resolve_step(const std::string& host, uint16_t port) {
    server_port_ = port;
    cancel_resolver();
    std::shared_ptr<network::network_service> service = network::network_service::get_instance();
    if (!service) return;
    resolver_ = network::dns_resolver::create(service);
    if (!resolver_) return;
    resolver_->async_resolve(
        host, [self = shared_from_this()](const std::vector<unsigned int>& addresses) {
            self->__server_host_resolved(addresses);
        });
}

void stats_collector::__server_host_resolved(const std::vector<unsigned int>& addresses) {
    if (!addresses.empty()) {
        server_address_ = sockaddr_in{};
        server_address_.sin_family = AF_INET;
        server_address_.sin_addr.s_addr = htonl(addresses.front());
        server_address_.sin_port = htons(server_port_);
        server_address_length_ = sizeof server_address_;
    } else {
        ZK_NET_LOG(kError, "zindrok::stats_collector::__server_host_resolved",
                   "Cannot resolve feedback server host name");
    }
    cancel_resolver();
}

void stats_collector::cancel_resolver() {
    if (!resolver_) return;
    resolver_->cancel();
    resolver_.reset();
}

// ---------------------------------------------------------------------------
// Report timer

void stats_collector::arm_report_timer() {
    std::shared_ptr<network::network_service> service = network::network_service::get_instance();
    if (!service) return;
    // A timer still armed is cancelled first: left running, it would hold the
    // collector and go on reporting after close, which stops only the stored one.
    stop_report_timer_now();
    report_timer_ = network::timer::create(service);
    report_timer_->async_wait(pr::time_val(report_period_ms_ / 1000, report_period_ms_ % 1000),
                              [self = shared_from_this()] { self->on_report_timer(); });
}

void stats_collector::on_report_timer() {
    __report_now();
    stop_report_timer_now();
    arm_report_timer();
}

void stats_collector::stop_report_timer_now() {
    if (!report_timer_) return;
    report_timer_->cancel();
    report_timer_.reset();
}

// ---------------------------------------------------------------------------
// Steps

void stats_collector::start_step() {
    arm_report_timer();
    close_socket_now();
    open_socket();
    const int32_t port = util::EnvironmentConfig::getStatsCollectorPort();
    resolve_step(util::EnvironmentConfig::getStatsCollectorServer(), static_cast<uint16_t>(port));
}

void stats_collector::close_step() {
    stop_report_timer_now();
    close_socket_now();
    providers_.clear();
    call_data_active_ = false;
    cancel_resolver();
}

void stats_collector::add_step(const std::string& item, const std::string& peer_key) {
    if (call_data_active_ && !peer_key.empty()) {
        const std::string text = current_call_data().append(item, peer_key);
        if (text.size() > kFlushLength) {
            __log_to_server(info, text, peer_key);
            current_call_data().clear_text(peer_key);
        }
        return;
    }
    general_text_ += '&';
    general_text_ += item;
    if (general_text_.size() > kFlushLength) flush_step();
}

void stats_collector::flush_step() {
    if (call_data_active_) {
        call_data& half = current_call_data();
        for (const auto& [peer, text] : half.copy_texts()) {
            if (text.empty()) continue;
            __log_to_server(info, text, peer);
            half.clear_text(peer);
        }
    }
    if (!general_text_.empty()) __log_to_server(info, general_text_, std::string());
    general_text_.clear();
}

void stats_collector::finish_step() {
    general_text_ += "&finished=1";
    __report_now();
    flush_step();
    reset();
}

void stats_collector::reset() {
    nat_ = kUnknown;
    relay_ = kUnknown;
    proto_ = kUnknown;
    call_data_active_ = false;
    caller_half_.reset();
    callee_half_.reset();
    providers_.clear();
}

}  // namespace zindrok
