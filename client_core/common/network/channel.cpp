#include "client_core/common/network/channel.h"

#include <utility>

#include "client_base/sys/clock.h"
#include "client_core/common/network/network_log.h"
#include "client_core/common/network/poll_thread.h"
#include "client_core/common/network/symm_nat_traverser.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::network {
namespace {

using log::kError;
using log::kTrace;

#define CHANNEL_FN(name) "zindrok::network::channel::" name

std::shared_ptr<stats_collector> collector() { return stats_collector::get_instance(); }

}  // namespace

std::shared_ptr<channel> channel::create(std::shared_ptr<network_service> service,
                                         const std::string& relay_server,
                                         const std::string& relay_auth, bool testing_relay) {
    return std::shared_ptr<channel>(
        new channel(std::move(service), relay_server, relay_auth, testing_relay));
}

std::shared_ptr<channel> channel::create_over_traverser(
    std::shared_ptr<network_service> service, std::shared_ptr<symm_nat_traverser> traverser) {
    std::shared_ptr<channel> c(new channel(std::move(service), "", "", false));
    c->traverser_ = std::move(traverser);
    c->state_ = running;
    c->connection_type_ = ice::direct;
    c->__start_over_traverser();
    return c;
}

channel::channel(std::shared_ptr<network_service> service, const std::string& relay_server,
                 const std::string& relay_auth, bool testing_relay)
    : net_object(std::move(service)),
      relay_server_(relay_server),
      relay_auth_(relay_auth),
      last_receive_ms_(pr::steady_ms()),
      testing_relay_(testing_relay) {}

channel::~channel() = default;

bool channel::run_on_service(const char* operation, std::function<void(channel&)> work) {
    if (service_->in_service_thread()) {
        work(*this);
        return true;
    }
    auto self = shared_from_this();
    if (service_->post_while_running([self, work] { work(*self); })) return true;
    ZK_NET_LOG(kError, operation, "the network service has stopped, the call is dropped");
    return false;
}

// ---- initialisation ----

void channel::__start_over_traverser() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!keep_alive_timer_) arm_keep_alive();
    if (!traverser_) return;
    std::weak_ptr<channel> weak = weak_from_this();
    // The traverser lives as long as the channel: its handler holds the
    // channel weakly.
    traverser_->set_receive_handler([weak](const buffer& packet) {
        if (auto self = weak.lock()) self->handle_receive(packet);
    });
}

void channel::async_initialize(initialize_callback on_initialized, ice::proto_type proto,
                               bool relay_enabled) {
    run_on_service(CHANNEL_FN("async_initialize"),
                   [=](channel& c) { c.__async_initialize(on_initialized, proto, relay_enabled); });
}

void channel::__async_initialize(initialize_callback on_initialized, ice::proto_type proto,
                                 bool relay_enabled) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    state_ = initializing;
    on_initialized_ = std::move(on_initialized);
    auto self = shared_from_this();
    if (initialize_timer_) initialize_timer_->cancel();
    initialize_timer_ = timer::create(service_);
    initialize_timer_->async_wait(kInitializeTimeoutMs,
                                  [self] { self->handle_initialize_timeout(); });
    if (ice_) ice_->close();
    ice_ = ice::create(service_, relay_server_, relay_auth_, testing_relay_);
    if (bound_address_) ice_->set_bound_address_for_testing(*bound_address_);
    ice_->async_initalize(
        [self](bool success, const std::string& candidates) {
            self->handle_ice_create_complete(success, candidates);
        },
        proto, relay_enabled);
}

void channel::handle_ice_create_complete(bool success, const std::string& candidates) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (initialize_timer_) {
        initialize_timer_->cancel();
        initialize_timer_.reset();
    }
    if (success) {
        local_candidates_ = candidates;
        state_ = ready;
    } else {
        state_ = initialize_failed;
    }
    if (on_initialized_) on_initialized_(success ? candidates : std::string());
}

void channel::handle_initialize_timeout() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    initialize_timer_.reset();
    if (ice_) ice_->stop();
    state_ = initialize_failed;
    if (on_initialized_) on_initialized_(std::string());
}

// ---- negotiation ----

void channel::async_start(bool controlling, const std::string& remote_candidates,
                          event_callback on_event) {
    run_on_service(CHANNEL_FN("async_start"),
                   [=](channel& c) { c.__async_start(controlling, remote_candidates, on_event); });
}

void channel::__async_start(bool controlling, const std::string& remote_candidates,
                            event_callback on_event) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    remote_candidates_ = remote_candidates;
    on_event_ = std::move(on_event);
    auto self = shared_from_this();
    if (state_ == ready) {
        state_ = starting;
        if (remote_candidates_.empty() || !ice_) return;
        ice_->async_start(controlling, remote_candidates_,
                          [self](bool success, ice::connection_type type) {
                              self->handle_ice_start(success, type);
                          });
        start_timer_ = timer::create(service_);
        start_timer_->async_wait(kStartTimeoutMs, [self] { self->handle_start_timeout(); });
    } else if (state_ == initialize_failed) {
        remote_candidates_.clear();
        service_->post([self] { self->report_event(channel_event::failed); });
    }
}

void channel::report_event(channel_event::event_type event) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    event_callback callback = std::move(on_event_);
    on_event_ = nullptr;
    if (callback) callback(event);
}

void channel::handle_ice_start(bool success, ice::connection_type type) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (start_timer_) {
        start_timer_->cancel();
        start_timer_.reset();
    }
    connection_type_ = type;
    if (success) {
        last_receive_ms_ = pr::steady_ms();
        if (!keep_alive_timer_) arm_keep_alive();
        ZK_NET_LOG(kTrace, CHANNEL_FN("handle_ice_start"), "HERE: connected, type %d",
                   static_cast<int>(type));
        auto self = shared_from_this();
        ice_->set_receive_handler([self](const buffer& packet) { self->handle_receive(packet); });
        state_ = running;
        if (on_event_) on_event_(channel_event::connected);
    } else {
        ZK_NET_LOG(kTrace, CHANNEL_FN("handle_ice_start"), "HERE: negotiation failed");
        if (ice_) ice_->stop();
        state_ = ready;
        if (on_event_) on_event_(channel_event::failed);
    }
}

void channel::handle_start_timeout() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    start_timer_.reset();
    if (ice_) ice_->stop();
    state_ = ready;
    if (on_event_) on_event_(channel_event::failed);
}

// ---- sending ----

void channel::async_send(buffers packet, send_completion completion, std::uint8_t type) {
    run_on_service(CHANNEL_FN("async_send"),
                   [=](channel& c) mutable { c.__async_send(packet, completion, type); });
}

void channel::async_send_redundant(buffers packet, send_completion completion, std::uint8_t type) {
    run_on_service(CHANNEL_FN("async_send_redundant"),
                   [=](channel& c) { c.__async_send_redundant(packet, completion, type); });
}

void channel::__async_send(buffers& packet, const send_completion& completion, std::uint8_t type) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    (void)completion;
    const char type_byte = static_cast<char>(type);
    packet.push_front(buffer(&type_byte, 1));
    std::size_t size = 0;
    for (const buffer& piece : packet) size += piece.size();
    if (auto stats = collector()) {
        stats->add_sent_bytes(static_cast<std::uint32_t>(size), connection_type_ == ice::relayed);
    }
    if (traverser_) {
        traverser_->async_send(packet);
    } else if (ice_) {
        ice_->async_send(packet);
    }
    packet.pop_front();
}

void channel::__async_send_redundant(buffers packet, send_completion completion,
                                     std::uint8_t type) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    ++envelope_counter_;
    const char id[2] = {static_cast<char>(envelope_counter_ >> 8),
                        static_cast<char>(envelope_counter_ & 0xFF)};
    const char inner = static_cast<char>(type);
    packet.push_front(buffer(id, 2));
    packet.push_front(buffer(&inner, 1));
    __async_send_repeatedly(std::move(packet), std::move(completion), kEnvelopeType,
                            kRedundantCopies);
}

void channel::__async_send_repeatedly(buffers packet, send_completion completion, std::uint8_t type,
                                      int count) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (count < 1 || closed_) return;
    __async_send(packet, completion, type);
    if (count == 1) return;
    auto self = shared_from_this();
    auto gap = timer::create(service_);
    gap->async_wait(kRedundantGapMs, [self, gap, packet, completion, type, count] {
        self->__async_send_repeatedly(packet, completion, type, count - 1);
    });
}

// ---- receiving ----

void channel::handle_receive(const buffer& packet) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (auto stats = collector()) {
        stats->add_received_bytes(static_cast<std::uint32_t>(packet.size()),
                                  connection_type_ == ice::relayed);
    }
    last_receive_ms_ = pr::steady_ms();
    opened_packet opened;
    if (!open_packet(packet, &opened)) return;
    if (opened.envelope_id && !envelopes_.first_time(*opened.envelope_id)) return;
    // Copies: a handler may replace or drop its own slot.
    const std::shared_ptr<receive_handler> handler = handlers_[opened.type];
    if (handler && *handler) (*handler)(opened.payload);
    const default_handler fallback = default_handler_;
    if (fallback) fallback(opened.type, opened.payload);
}

bool open_packet(const buffer& packet, opened_packet* out) {
    if (packet.size() == 0) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(packet.data());
    if (bytes[0] != channel::kEnvelopeType) {
        out->type = bytes[0];
        out->envelope_id.reset();
        out->payload = packet.subbuffer(1);
        return true;
    }
    if (packet.size() < 4) return false;
    out->type = bytes[1];
    out->envelope_id = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
    out->payload = packet.subbuffer(4);
    return true;
}

bool envelope_filter::first_time(std::uint16_t id) {
    if (current_.count(id) != 0 || previous_.count(id) != 0) return false;
    if (current_.size() >= kGeneration) {
        current_.swap(previous_);
        current_.clear();
    }
    current_.insert(id);
    return true;
}

// ---- liveness ----

void channel::arm_keep_alive() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!keep_alive_timer_) keep_alive_timer_ = timer::create(service_);
    auto self = shared_from_this();
    keep_alive_timer_->async_wait(kKeepAliveMs, [self] { self->handle_keep_alive_timeout(); });
}

void channel::handle_keep_alive_timeout() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    buffers empty;
    __async_send(empty, nullptr, kKeepAliveType);
    const std::int64_t silent_ms = pr::steady_ms() - last_receive_ms_;
    if (silent_ms < kSilenceLimitMs) {
        if (keep_alive_timer_) arm_keep_alive();
        return;
    }
    const fail_handler handler = fail_handler_;
    if (handler) handler();
}

// ---- handlers ----

void channel::register_handler(receive_handler handler, std::uint8_t type) {
    // Registrations from several threads reach the poll thread in lock order.
    registration_lock_.lock();
    auto slot = std::make_shared<receive_handler>(std::move(handler));
    run_on_service(CHANNEL_FN("register_handler"),
                   [slot, type](channel& c) { c.handlers_[type] = slot; });
    registration_lock_.unlock();
}

void channel::unregister_handler(std::uint8_t type) {
    run_on_service(CHANNEL_FN("unregister_handler"),
                   [type](channel& c) { c.handlers_[type].reset(); });
}

void channel::set_default_handler(default_handler handler) {
    run_on_service(CHANNEL_FN("set_default_handler"),
                   [handler](channel& c) { c.default_handler_ = handler; });
}

void channel::clear_default_handler() {
    run_on_service(CHANNEL_FN("clear_default_handler"),
                   [](channel& c) { c.default_handler_ = nullptr; });
}

void channel::set_fail_handler(fail_handler handler) {
    run_on_service(CHANNEL_FN("set_fail_handler"),
                   [handler](channel& c) { c.fail_handler_ = handler; });
}

void channel::inherit_handlers(const channel& other) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    handlers_ = other.handlers_;
    default_handler_ = other.default_handler_;
}

// ---- reset and close ----

void channel::reset() {
    run_on_service(CHANNEL_FN("reset"), [](channel& c) { c.__reset(); });
}

void channel::__reset() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (ice_) {
        ice_->stop();
        ice_->close();
    }
    on_initialized_ = nullptr;
    local_candidates_.clear();
    remote_candidates_.clear();
    auto self = shared_from_this();
    service_->post([self] { self->report_event(channel_event::reset); });
}

void channel::close() {
    if (service_->in_service_thread()) {
        __close(true);
        return;
    }
    auto self = shared_from_this();
    if (!service_->post_while_running([self] { self->__close(false); })) {
        ZK_NET_LOG(kError, CHANNEL_FN("close"),
                   "the network service has stopped, the channel cannot be closed on it");
        return;
    }
    close_sem_.wait();
}

void channel::__close(bool direct) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (ice_) {
        ice_->stop();
        ice_->close();
    }
    on_initialized_ = nullptr;
    on_event_ = nullptr;
    handlers_ = {};
    default_handler_ = nullptr;
    fail_handler_ = nullptr;
    local_candidates_.clear();
    remote_candidates_.clear();
    for (auto* slot : {&keep_alive_timer_, &initialize_timer_, &start_timer_}) {
        if (*slot) {
            (*slot)->cancel();
            slot->reset();
        }
    }
    if (traverser_) {
        traverser_->close();
        traverser_.reset();
    }
    connection_type_ = ice::none;
    closed_ = true;
    if (!direct) close_sem_.post();
}

}  // namespace zindrok::network
