#include "client_core/common/network/call_network_manager.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "client_base/pr/semaphore.h"
#include "client_base/sys/clock.h"
#include "client_core/common/network/network_log.h"
#include "client_core/common/network/poll_thread.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/qos/RateController.h"
#include "stack/loop/thread_checker.h"

#define NM_FN(name) "zindrok::network::network_manager::" name
#define NM_HERE(name) \
    ZK_NET_LOG(::zindrok::log::kTrace, NM_FN(name), "HERE: %s:%s:%d", __FILE__, name, __LINE__)

namespace zindrok::network {

namespace {

std::string id_bytes(std::uint32_t id) {
    std::string bytes(4, '\0');
    bytes[0] = static_cast<char>(id >> 24);
    bytes[1] = static_cast<char>(id >> 16);
    bytes[2] = static_cast<char>(id >> 8);
    bytes[3] = static_cast<char>(id);
    return bytes;
}

// The first four bytes, most significant first; empty when there are fewer.
std::optional<std::uint32_t> read_id(const buffer& message) {
    if (message.size() < 4) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(message.data());
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

}  // namespace

std::atomic<std::uint32_t> call_network_manager::next_start_id_{0};

std::shared_ptr<call_network_manager> call_network_manager::create(
    std::shared_ptr<network_manager_parts> parts, const std::string& relay_server,
    const std::string& relay_credential) {
    if (!parts || !parts->service()) return nullptr;
    return std::shared_ptr<call_network_manager>(
        new call_network_manager(std::move(parts), relay_server, relay_credential));
}

call_network_manager::call_network_manager(std::shared_ptr<network_manager_parts> parts,
                                           const std::string& relay_server,
                                           const std::string& relay_credential)
    : parts_(std::move(parts)),
      service_(parts_->service()),
      relay_server_(relay_server),
      relay_credential_(relay_credential) {}

call_network_manager::~call_network_manager() = default;

const char* call_network_manager::nat_short_name(nat_type_detector::nat_type type) {
    switch (type) {
        case nat_type_detector::nat_type_unknown:
            return "U";
        case nat_type_detector::nat_type_err_unknown:
            return "E";
        case nat_type_detector::nat_type_open:
            return "O";
        case nat_type_detector::nat_type_blocked:
            return "B";
        case nat_type_detector::nat_type_symmetric_udp:
            return "SU";
        case nat_type_detector::nat_type_full_cone:
            return "F";
        case nat_type_detector::nat_type_symmetric:
            return "S";
        case nat_type_detector::nat_type_restricted:
            return "R";
        case nat_type_detector::nat_type_port_restricted:
            return "P";
        default:
            return "";
    }
}

std::string call_network_manager::masked(const std::string& candidates) {
    return "<" + std::to_string(candidates.size()) + " bytes>";
}

// ---- threading ----

void call_network_manager::run_on_network(std::function<void(call_network_manager&)> work) {
    if (service_->in_service_thread()) {
        work(*this);
        return;
    }
    auto self = shared_from_this();
    service_->post([self, work = std::move(work)] { work(*self); });
}

void call_network_manager::post_to_network(std::function<void()> work) {
    service_->post(std::move(work));
}

std::shared_ptr<timer> call_network_manager::arm(std::shared_ptr<timer>& slot, unsigned delay_ms,
                                                 std::function<void(call_network_manager&)> work) {
    if (slot) slot->cancel();
    slot = timer::create(service_);
    rearm(slot, delay_ms, std::move(work));
    return slot;
}

void call_network_manager::rearm(const std::shared_ptr<timer>& slot, unsigned delay_ms,
                                 std::function<void(call_network_manager&)> work) {
    if (!slot) return;
    auto self = shared_from_this();
    slot->async_wait(delay_ms, [self, work = std::move(work)] { work(*self); });
}

void call_network_manager::drop_timer(std::shared_ptr<timer>& slot) {
    if (!slot) return;
    slot->cancel();
    slot.reset();
}

template <typename Handler>
manager_channel::receive_handler call_network_manager::bind_receive(Handler handler) {
    auto self = shared_from_this();
    return [self, handler = std::move(handler)](const buffer& message) { handler(*self, message); };
}

// ---- public operations ----

void call_network_manager::get_local_p2p_candidates(candidates_callback callback, bool use_udp) {
    run_on_network([callback = std::move(callback), use_udp](call_network_manager& m) {
        m.__get_local_p2p_candidates(callback, use_udp);
    });
}

void call_network_manager::set_remote_p2p_candidates(const std::string& candidates) {
    // Posted like every other operation: the field belongs to the poll thread.
    run_on_network([candidates](call_network_manager& m) { m.remote_candidates_ = candidates; });
}

uint32_t call_network_manager::async_start(negotiation_callback callback) {
    const uint32_t start_id = next_start_id_.fetch_add(1);
    run_on_network([start_id, callback = std::move(callback)](call_network_manager& m) {
        m.__async_start(start_id, callback);
    });
    return start_id;
}

void call_network_manager::set_channel_fail_callback(channel_fail_callback callback) {
    run_on_network([callback = std::move(callback)](call_network_manager& m) {
        m.channel_fail_callback_ = callback;
    });
}

void call_network_manager::close() {
    if (service_->in_service_thread()) {
        __close();
        return;
    }
    auto self = shared_from_this();
    auto done = std::make_shared<pr::semaphore>(0, 1);
    if (!service_->post_while_running([self, done] {
            self->__close();
            done->post();
        })) {
        // No poll thread will run it any more, so nothing else touches the fields.
        __close();
        return;
    }
    done->wait();
}

// ---- candidates and negotiation ----

void call_network_manager::__get_local_p2p_candidates(candidates_callback callback, bool use_udp) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    ZK_NET_LOG(log::kInfo, NM_FN("__get_local_p2p_candidates"), "get local p2p candidates");
    state_ = idle;
    candidates_callback_ = std::move(callback);
    ZK_NET_LOG(log::kInfo, NM_FN("__get_local_p2p_candidates"),
               "start getting local p2p candidates");
    if (primary_channel_) return;
    primary_channel_ = parts_->create_channel(relay_server_, relay_credential_);
    if (!primary_channel_) {
        // The product's channels never fail to be made; answer as a failed gathering.
        auto taken = std::exchange(candidates_callback_, nullptr);
        ZK_NET_LOG(log::kWarn, NM_FN("__get_local_p2p_candidates"),
                   "fail to get local p2p candidates");
        if (taken) taken("");
        return;
    }
    auto self = shared_from_this();
    primary_channel_->set_fail_callback([self] { self->handle_channel_fail(); });
    primary_channel_->async_initialize(
        [self](const std::string& candidates) { self->handle_channel_initialization(candidates); },
        use_udp, true);
}

void call_network_manager::handle_channel_initialization(const std::string& candidates) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    local_candidates_ = candidates;
    ZK_NET_LOG(log::kWarn, NM_FN("handle_channel_initialization"), "P2P candidate str is set to %s",
               masked(candidates).c_str());
    candidates_callback taken = std::exchange(candidates_callback_, nullptr);
    if (!candidates.empty()) {
        ZK_NET_LOG(log::kInfo, NM_FN("handle_channel_initialization"),
                   "succeed getting local p2p candidates");
    } else {
        ZK_NET_LOG(log::kWarn, NM_FN("handle_channel_initialization"),
                   "fail to get local p2p candidates");
    }
    if (taken) {
        ZK_NET_LOG(log::kInfo, NM_FN("handle_channel_initialization"),
                   "Callback with P2P candidates str %s", masked(candidates).c_str());
        taken(candidates);
    }
}

void call_network_manager::__async_start(uint32_t start_id, negotiation_callback callback) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (state_ == closed) {
        ZK_NET_LOG(log::kError, NM_FN("__async_start"),
                   "Now it is CLOSED state, but network_manager::__async_start is called, return "
                   "directly");
        return;
    }
    if (starts_.none_asked()) {
        if (!primary_channel_) {
            // Nothing to negotiate on: answer as a failed negotiation instead of never.
            ZK_NET_LOG(log::kError, NM_FN("__async_start"),
                       "no channel to negotiate on: candidates were never gathered");
            if (callback) post_to_network([callback] { callback(nullptr); });
            return;
        }
        NM_HERE("__async_start");
        state_ = negotiating;
        ZK_NET_LOG(log::kInfo, NM_FN("__async_start"), "start negotiating");
        roles_.decide_controlling(local_candidates_, remote_candidates_);
        auto self = shared_from_this();
        primary_channel_->async_start(
            *roles_.controlling(), remote_candidates_,
            [self](channel_event::event_type event) { self->handle_channel_event(event); });
        starts_.wait(start_id, std::move(callback));
    } else if (state_ == connected) {
        NM_HERE("__async_start");
        auto controller = controller_;
        if (callback) post_to_network([callback, controller] { callback(controller); });
    } else if (state_ == failed) {
        NM_HERE("__async_start");
        if (callback) post_to_network([callback] { callback(nullptr); });
    } else {
        NM_HERE("__async_start");
        starts_.wait(start_id, std::move(callback));
    }
    starts_.count_asked();
}

void call_network_manager::handle_channel_event(channel_event::event_type event) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (state_ == closed || !primary_channel_) return;
    auto self = shared_from_this();
    if (event == channel_event::connected) {
        NM_HERE("handle_channel_event");
        state_ = connected;
        parts_->detect_nat(
            [self](const nat_type_detector::nat_type& type, const std::string& name) {
                self->handle_nat_type_detect(type, name);
            });
        parts_->detect_symmetric_nat(
            [self](const nat_type_detector::nat_type& type, uint16_t port1, uint16_t port2) {
                self->handle_symmetric_nat_type_detect(type, port1, port2);
            });
        const int type = primary_channel_->connection_type();
        std::string relay = "unknown";
        if (type == ice::direct) {
            relay = "0";
            ZK_NET_LOG(log::kWarn, NM_FN("handle_channel_event"), "Connection type: direct");
        } else if (type == ice::relayed) {
            relay = "1";
            ZK_NET_LOG(log::kWarn, NM_FN("handle_channel_event"), "Connection type: relayed");
        }
        parts_->set_relay(relay);
        ZK_NET_LOG(log::kInfo, NM_FN("handle_channel_event"), "succeed negotiating");
        primary_channel_->register_handler(bind_receive([](call_network_manager& m, const buffer&) {
                                               m.handle_force_try_2nd_channel_received();
                                           }),
                                           kForceTryType);
        if (type == ice::relayed) {
            arm(force_try_timer_, 0, [channel = primary_channel_](call_network_manager& m) {
                m.handle_send_force_try_2nd_channel_timeout(channel, kForceTrySends);
            });
            __try_second_channel_without_relay();
        }
        stub_channel_ = parts_->create_stub_channel(primary_channel_);
        controller_ = stub_channel_ ? stub_channel_->create_controller() : nullptr;
        if (controller_) {
            controller_->start();
            std::weak_ptr<qos::QOSController> weak = controller_;
            report_id_ = parts_->register_report([weak](std::string& text) {
                if (auto controller = weak.lock()) controller->get_metrics_str(text);
            });
            if (const char* trace = std::getenv("ZK_TRACE_RECORD_FILENAME")) {
                controller_->set_str_param(qos::QC_PARAM_TRACE_FILE, trace);
            }
            ZK_NET_LOG(log::kWarn, NM_FN("handle_channel_event"),
                       "ENABLE_RATE_CONTROL=%s; ENABLE_FEC=%s", "true", "true");
            controller_->enable_rate_control(true);
            controller_->enable_fec(true);
        }
        auto controller = controller_;
        for (auto& callback : starts_.take()) {
            NM_HERE("handle_channel_event");
            post_to_network([callback, controller] { callback(controller); });
        }
    } else if (event == channel_event::failed) {
        NM_HERE("handle_channel_event");
        state_ = failed;
        if (traverser_) {
            traverser_->close();
            traverser_.reset();
        }
        primary_channel_->close();
        ZK_NET_LOG(log::kInfo, NM_FN("handle_channel_event"), "fail to negotiate");
        for (auto& callback : starts_.take()) {
            post_to_network([callback] { callback(nullptr); });
        }
    }
}

void call_network_manager::handle_channel_fail() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    ZK_NET_LOG(log::kWarn, NM_FN("handle_channel_fail"),
               "P2P channel fail, no data received at all for %d seconds", kChannelSilenceSeconds);
    if (channel_fail_callback_) channel_fail_callback_();
}

void call_network_manager::handle_nat_type_detect(nat_type_detector::nat_type type,
                                                  const std::string& name) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    ZK_NET_LOG(log::kWarn, NM_FN("handle_nat_type_detect"), "NAT type detected: %s", name.c_str());
    parts_->set_nat(nat_short_name(type));
}

void call_network_manager::handle_symmetric_nat_type_detect(nat_type_detector::nat_type type,
                                                            uint16_t port1, uint16_t port2) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (type == nat_type_detector::nat_type_symmetric) {
        roles_.set_local_symmetric(true);
    } else if (type == nat_type_detector::nat_type_non_symmetric) {
        roles_.set_local_symmetric(false);
    } else {
        return;
    }
    if (!*roles_.local_symmetric()) return;
    const std::string text = "symm_nat_mapped_port1=" + std::to_string(port1) +
                             "&symm_nat_mapped_port2=" + std::to_string(port2);
    parts_->add_stat(text);
    ZK_NET_LOG(log::kInfo, NM_FN("handle_symmetric_nat_type_detect"), "symm nat test result: %s",
               text.c_str());
}

void call_network_manager::__close() {
    ZK_NET_LOG(log::kInfo, NM_FN("__close"), "Close network manager");
    parts_->close_nat_detection();
    if (report_id_) parts_->unregister_report(*report_id_);
    report_id_.reset();
    channel_fail_callback_ = nullptr;
    if (controller_) {
        controller_->stop();
        controller_.reset();
    }
    if (stub_channel_) {
        stub_channel_->close();
        stub_channel_.reset();
    }
    if (traverser_) {
        traverser_->close();
        traverser_.reset();
    }
    if (primary_channel_) {
        primary_channel_->close();
        primary_channel_.reset();
    }
    second_.clear();
    drop_timer(second_candidates_timer_);
    drop_timer(ping_timer_);
    drop_timer(close_original_timer_);
    drop_timer(traversal_start_timer_);
    drop_timer(force_try_timer_);
    local_candidates_.clear();
    remote_candidates_.clear();
    starts_.clear();
    state_ = closed;
}

// ---- second channel without relay ----

void call_network_manager::handle_send_force_try_2nd_channel_timeout(
    std::shared_ptr<manager_channel> channel, int count) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (count < 1) {
        drop_timer(force_try_timer_);
        return;
    }
    ZK_NET_LOG(log::kInfo, NM_FN("handle_send_force_try_2nd_channel_timeout"),
               "send force try 2nd channel to the other side");
    if (channel) channel->async_send(std::string(1, '\0'), kForceTryType);
    rearm(force_try_timer_, kForceTryIntervalMs, [count](call_network_manager& m) {
        m.handle_send_force_try_2nd_channel_timeout(m.primary_channel_, count - 1);
    });
}

void call_network_manager::handle_force_try_2nd_channel_received() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (state_ == closed) return;
    ZK_NET_LOG(log::kInfo, NM_FN("handle_force_try_2nd_channel_received"),
               "received force try 2nd channel from the other side");
    if (!parts_->is_udp_blocked()) {
        __try_second_channel_without_relay();
    } else {
        ZK_NET_LOG(log::kWarn, NM_FN("handle_force_try_2nd_channel_received"),
                   "Stop trying 2nd channel since UDP is blocked");
    }
    if (primary_channel_) primary_channel_->unregister_handler(kForceTryType);
}

void call_network_manager::__try_second_channel_without_relay() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!second_.first_try()) return;
    if (second_.channel()) {
        ZK_NET_LOG(log::kInfo, NM_FN("__try_second_channel_without_relay"),
                   "Second channel already starts");
        return;
    }
    ZK_NET_LOG(log::kWarn, NM_FN("__try_second_channel_without_relay"),
               "Current channel is relayed, and try to establish the second channel");
    second_.set_channel(parts_->create_channel(relay_server_, relay_credential_));
    if (!second_.channel()) return;
    auto self = shared_from_this();
    second_.channel()->async_initialize(
        [self](const std::string& candidates) {
            self->handle_2nd_channel_initialization(candidates);
        },
        true, false);
}

void call_network_manager::handle_2nd_channel_initialization(const std::string& candidates) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!second_.channel()) return;  // closed meanwhile
    if (candidates.empty()) {
        ZK_NET_LOG(log::kError, NM_FN("handle_2nd_channel_initialization"),
                   "Second channel: get local P2P candidates fails");
        second_.drop_channel();
        return;
    }
    second_.set_local_candidates(candidates);
    arm(second_candidates_timer_, 0,
        [channel = primary_channel_, candidates](call_network_manager& m) {
            m.handle_send_2nd_channel_p2p_cand_timeout(channel, candidates,
                                                       kSecondCandidatesRepeats);
        });
    ZK_NET_LOG(log::kWarn, NM_FN("handle_2nd_channel_initialization"),
               "Second channel P2P local candidates finished");
    auto self = shared_from_this();
    if (auto remote = second_.take_candidates_to_negotiate()) {
        ZK_NET_LOG(log::kWarn, NM_FN("handle_2nd_channel_initialization"),
                   "Start negotiation for second channel directly");
        second_.channel()->async_start(
            roles_.controlling().value_or(false), *remote,
            [self](channel_event::event_type event) { self->handle_2nd_channel_event(event); });
    } else if (primary_channel_) {
        primary_channel_->register_handler(
            bind_receive(
                [channel = primary_channel_](call_network_manager& m, const buffer& message) {
                    m.handle_2nd_channel_p2p_cand_received(channel, message);
                }),
            kSecondCandidatesType);
    }
}

void call_network_manager::handle_send_2nd_channel_p2p_cand_timeout(
    std::shared_ptr<manager_channel> channel, const std::string& candidates, int count) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (channel) {
        const char flag = roles_.local_flag();
        channel->async_send(flag + candidates, kSecondCandidatesType);
    }
    ZK_NET_LOG(log::kInfo, NM_FN("handle_send_2nd_channel_p2p_cand_timeout"),
               "Second channel: send 2nd P2P local candidate str with size of %zu",
               candidates.size());
    if (count < 1) {
        drop_timer(second_candidates_timer_);
        return;
    }
    rearm(second_candidates_timer_, kSecondCandidatesIntervalMs,
          [channel, candidates, count](call_network_manager& m) {
              m.handle_send_2nd_channel_p2p_cand_timeout(channel, candidates, count - 1);
          });
}

void call_network_manager::handle_2nd_channel_p2p_cand_received(
    const std::shared_ptr<manager_channel>& channel, const buffer& message) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (state_ == closed || message.size() <= 1) return;
    if (message.size() - 1 > kMaxSecondCandidatesBytes) {
        ZK_NET_LOG(log::kError, NM_FN("handle_2nd_channel_p2p_cand_received"),
                   "second-channel candidates of %zu bytes refused", message.size() - 1);
        return;
    }
    if (primary_channel_) {
        primary_channel_->register_handler(
            bind_receive([](call_network_manager& m, const buffer& start) {
                m.handle_symm_trav_start_received(start);
            }),
            kTraversalStartType);
    }
    const char flag = message.data()[0];
    roles_.read_remote_flag(flag);
    second_.set_remote_candidates(std::string(message.data() + 1, message.size() - 1));
    ZK_NET_LOG(log::kInfo, NM_FN("handle_2nd_channel_p2p_cand_received"),
               "For second channel, remote is symm?: %c", flag);
    ZK_NET_LOG(log::kInfo, NM_FN("handle_2nd_channel_p2p_cand_received"),
               "For second channel, remote P2P cand str is received: %s",
               masked(second_.remote_candidates()).c_str());
    if (auto remote = second_.take_candidates_to_negotiate()) {
        ZK_NET_LOG(log::kWarn, NM_FN("handle_2nd_channel_p2p_cand_received"),
                   "Start negotiation for second channel");
        if (channel) channel->unregister_handler(kSecondCandidatesType);
        auto self = shared_from_this();
        second_.channel()->async_start(
            roles_.controlling().value_or(false), *remote,
            [self](channel_event::event_type event) { self->handle_2nd_channel_event(event); });
    }
}

void call_network_manager::start_pinging_second_channel() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    second_.start_ping(parts_->random_ping_id());
    arm(ping_timer_, 0,
        [](call_network_manager& m) { m.handle_send_2nd_channel_ping_timeout(kPingRepeats); });
    const std::shared_ptr<manager_channel>& second = second_.channel();
    if (primary_channel_) second->copy_handlers_from(*primary_channel_);
    second->register_handler(
        bind_receive([channel = second](call_network_manager& m, const buffer& message) {
            m.handle_2nd_channel_ping_request_received(channel, message);
        }),
        kPingRequestType);
    second->register_handler(bind_receive([](call_network_manager& m, const buffer& message) {
                                 m.handle_2nd_channel_ping_reply_received(message);
                             }),
                             kPingReplyType);
}

void call_network_manager::handle_2nd_channel_event(channel_event::event_type event) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (state_ == closed || !second_.channel()) return;
    if (event == channel_event::connected) {
        ZK_NET_LOG(log::kWarn, NM_FN("handle_2nd_channel_event"),
                   "Second channel without relay succeeds, switch to this new channel");
        start_pinging_second_channel();
    } else if (event == channel_event::failed) {
        ZK_NET_LOG(log::kWarn, NM_FN("handle_2nd_channel_event"),
                   "Second channel without relay fails");
        second_.drop_channel();
        drop_timer(second_candidates_timer_);
        decide_traversal();
    }
}

void call_network_manager::handle_send_2nd_channel_ping_timeout(int count) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!second_.channel()) return;
    second_.channel()->async_send(id_bytes(second_.ping_id()), kPingRequestType);
    ZK_NET_LOG(log::kInfo, NM_FN("handle_send_2nd_channel_ping_timeout"),
               "Second channel: send ping request");
    if (count < 1) {
        drop_timer(ping_timer_);
        return;
    }
    rearm(ping_timer_, kPingIntervalMs,
          [count](call_network_manager& m) { m.handle_send_2nd_channel_ping_timeout(count - 1); });
}

void call_network_manager::handle_2nd_channel_ping_request_received(
    const std::shared_ptr<manager_channel>& channel, const buffer& message) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    // A request without a whole id is not a ping; echoing it would only feed a bad reply.
    if (!channel || message.size() < 4) return;
    if (!limits_.accept_ping_request(message.size(), pr::steady_ms())) {
        log_dropped_peer_message(NM_FN("handle_2nd_channel_ping_request_received"),
                                 kPingRequestType, message.size());
        return;
    }
    channel->async_send(std::string(message.data(), message.size()), kPingReplyType);
    ZK_NET_LOG(log::kInfo, NM_FN("handle_2nd_channel_ping_request_received"),
               "Second channel: received ping request and send ping reply now");
}

void call_network_manager::handle_2nd_channel_ping_reply_received(const buffer& message) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (state_ == closed) return;
    const std::optional<std::uint32_t> id = read_id(message);
    if (!id || *id != second_.ping_id()) {
        ZK_NET_LOG(log::kError, NM_FN("handle_2nd_channel_ping_reply_received"),
                   "!!! Invalid ping reply for 2nd channel received");
        return;
    }
    ZK_NET_LOG(log::kInfo, NM_FN("handle_2nd_channel_ping_reply_received"),
               "Second channel: received ping reply and switch to second channel now");
    drop_timer(ping_timer_);
    if (!second_.channel()) return;
    second_.channel()->unregister_handler(kPingReplyType);
    if (stub_channel_) {
        stub_channel_->switch_channel(second_.channel());
        // Pictures still in flight on the relayed path arrive late or not at
        // all; the far end decodes again from a key frame on the new path
        // instead of waiting for its loss report to come back.
        stub_channel_->request_key_frame();
    }
    second_.switch_over(primary_channel_);
    if (const std::shared_ptr<manager_channel>& original = second_.original()) {
        ZK_NET_LOG(log::kWarn, NM_FN("handle_2nd_channel_ping_reply_received"),
                   "Second channel: about to close first relayed channel in %u msec",
                   kCloseOriginalDelayMs);
        parts_->set_relay("0");
        parts_->set_proto("UDP");
        ZK_NET_LOG(log::kInfo, NM_FN("handle_2nd_channel_ping_reply_received"),
                   "Protocol used switched to: %s", "UDP");
        original->set_fail_callback(nullptr);
        arm(close_original_timer_, kCloseOriginalDelayMs,
            [](call_network_manager& m) { m.handle_close_original_channel_timeout(); });
        if (primary_channel_) {
            auto self = shared_from_this();
            primary_channel_->set_fail_callback([self] { self->handle_channel_fail(); });
        }
        parts_->log_time("time_rcv_media_pkt_frm_2nd_chn");
    }
    parts_->log_time("time_switch_to_nonrelay_channel");
}

void call_network_manager::handle_close_original_channel_timeout() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (second_.original()) second_.original()->close();
    // The candidate repeats go over the channel just closed: each would only
    // be refused there, with an error line.
    drop_timer(second_candidates_timer_);
    if (close_original_timer_) close_original_timer_->cancel();
    ZK_NET_LOG(log::kWarn, NM_FN("handle_close_original_channel_timeout"),
               "Second channel: close the original relayed channel right now");
    parts_->log_time("time_close_relay_channel");
}

// ---- symmetric-NAT traversal ----

std::shared_ptr<manager_traverser> call_network_manager::create_traverser() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    auto self = shared_from_this();
    return parts_->create_traverser(
        *roles_.local_symmetric(), *roles_.remote_symmetric(), primary_channel_,
        [self](std::shared_ptr<manager_traverser> traverser, bool success) {
            self->handle_symm_nat_trav_connect(traverser, success);
        });
}

void call_network_manager::decide_traversal() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!roles_.both_known()) return;
    ZK_NET_LOG(log::kWarn, NM_FN("decide_traversal"), "Try PortRestricted <-> Symmetric traversal");
    if (!roles_.this_side_starts()) return;
    ZK_NET_LOG(log::kInfo, NM_FN("decide_traversal"),
               "PORT<->SYMM TRAVERSAL (calleR): start initiate");
    if (traverser_) traverser_->close();
    traverser_ = create_traverser();
    const auto start_id = static_cast<std::uint32_t>(pr::steady_ms());
    arm(traversal_start_timer_, 0, [channel = primary_channel_, start_id](call_network_manager& m) {
        m.handle_send_symm_trav_start_timeout(channel, start_id, kTraversalStartSends);
    });
}

void call_network_manager::handle_send_symm_trav_start_timeout(
    std::shared_ptr<manager_channel> channel, uint32_t start_id, int count) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (count < 1) {
        drop_timer(traversal_start_timer_);
        return;
    }
    ZK_NET_LOG(log::kInfo, NM_FN("handle_send_symm_trav_start_timeout"),
               "SYMM TRAVERSAL (calleE): send trav_start msg to trigger remote side start "
               "inititate");
    if (channel) channel->async_send(id_bytes(start_id), kTraversalStartType);
    rearm(traversal_start_timer_, kTraversalStartIntervalMs,
          [channel, start_id, count](call_network_manager& m) {
              m.handle_send_symm_trav_start_timeout(channel, start_id, count - 1);
          });
}

void call_network_manager::handle_symm_trav_start_received(const buffer& message) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (state_ == closed) {
        ZK_NET_LOG(log::kInfo, NM_FN("handle_symm_trav_start_received"),
                   "Receive start packet after network manager is closed, return directly");
        return;
    }
    const std::optional<std::uint32_t> start_id = read_id(message);
    if (!start_id) return;
    ZK_NET_LOG(log::kInfo, NM_FN("handle_symm_trav_start_received"),
               "SYMM TRAVERSAL (calleR): received symm_trav_start message");
    const auto verdict = limits_.check_traversal_start(*start_id);
    if (verdict == peer_message_limits::traversal_start::repeat) return;
    if (verdict == peer_message_limits::traversal_start::too_many) {
        log_dropped_peer_message(NM_FN("handle_symm_trav_start_received"), kTraversalStartType,
                                 message.size());
        return;
    }
    if (traverser_ && traverser_->started_id() != *start_id) {
        ZK_NET_LOG(log::kInfo, NM_FN("handle_symm_trav_start_received"),
                   "SYMM TRAVERSAL (calleR): new start_initiate_id received, start a new "
                   "inititate");
        traverser_->close();
        traverser_.reset();
    }
    second_.drop_channel();
    if (!traverser_ && roles_.both_known()) {
        traverser_ = create_traverser();
        if (!traverser_) return;
        ZK_NET_LOG(log::kInfo, NM_FN("handle_symm_trav_start_received"),
                   "SYMM TRAVERSAL (calleR): start initiate");
        limits_.traversal_started(*start_id);
        traverser_->start_initiate(*start_id);
    }
}

void call_network_manager::handle_symm_nat_trav_connect(
    const std::shared_ptr<manager_traverser>& traverser, bool success) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (state_ == closed) {
        if (traverser) traverser->close();
        return;
    }
    if (success) {
        ZK_NET_LOG(log::kWarn, NM_FN("handle_symm_nat_trav_connect"),
                   "SYMM TRAVERSAL succ! Switch to this new channel");
        second_.set_channel(parts_->create_channel_over(traverser));
        if (second_.channel()) {
            start_pinging_second_channel();
        } else if (traverser) {
            traverser->close();
        }
    } else {
        ZK_NET_LOG(log::kWarn, NM_FN("handle_symm_nat_trav_connect"), "SYMM TRAVERSAL fails");
        if (traverser) traverser->close();
    }
    if (traverser_ == traverser) traverser_.reset();
    drop_timer(traversal_start_timer_);
}

void call_network_manager::log_dropped_peer_message(const char* function, std::uint8_t type,
                                                    std::size_t size) {
    if (!limits_.count_drop()) return;
    ZK_NET_LOG(log::kWarn, function,
               "Peer message of type %u (%zu bytes) dropped: too large or too frequent, %d "
               "dropped in this call",
               static_cast<unsigned>(type), size, limits_.dropped());
}

}  // namespace zindrok::network
