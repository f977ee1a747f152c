#include "client_core/session/vemba_push/vemba_push_connector.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/random.h"
#include "client_base/sys/clock.h"
#include "client_core/common/network/poll_thread.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/vemba_push/cpp/MirvoMaster.pb.h"
#include "client_core/session/vemba_push/cpp/VembaPushNotification.pb.h"
#include "client_core/session/vemba_push/push_wire.h"
#include "stack/loop/thread_checker.h"

namespace vemba {

namespace network = zindrok::network;

std::atomic<vemba_push_connector::random_source> vemba_push_connector::random_source_{nullptr};

vemba_push_connector::vemba_push_connector(std::shared_ptr<network::network_service> service,
                                           const std::string& connector_id)
    : net_object(std::move(service)), connector_id_(connector_id) {}

vemba_push_connector::~vemba_push_connector() = default;

std::shared_ptr<vemba_push_connector> vemba_push_connector::create(
    std::shared_ptr<network::network_service> service, const std::string& connector_id) {
    return std::shared_ptr<vemba_push_connector>(
        new vemba_push_connector(std::move(service), connector_id));
}

void vemba_push_connector::set_random_source_for_testing(random_source source) {
    random_source_.store(source);
}

int vemba_push_connector::random() {
    random_source source = random_source_.load();
    return source ? source() : zindrok::pr::rand();
}

void vemba_push_connector::configure_presence_timer(bool enabled, int min_interval_ms,
                                                    int max_interval_ms) {
    presence_timer_enabled_ = enabled;
    min_presence_interval_ms_ = min_interval_ms;
    // Ordered, so that the random delay always has a positive range.
    max_presence_interval_ms_ = std::max(min_interval_ms, max_interval_ms);
}

void vemba_push_connector::set_message_handler(const message_handler& handler) {
    message_handler_ = handler;
}

void vemba_push_connector::start_vemba_push_connector(const std::string& host, unsigned short port,
                                                      const std::string& user_name) {
    user_name_ = user_name;
    close_link_();
    host_ = host;
    cm_port_ = port;
    ZK_LOG_INFO(vemba_push, "VEMBA PUSH: connect to host %s:%u, username %s", host.c_str(),
                static_cast<unsigned>(port), user_name.c_str());
    resolve();
}

void vemba_push_connector::resolve() {
    resolver_ = network::dns_resolver::create(service_);
    resolver_->async_resolve(host_, [self = shared_from_this(),
                                     port = cm_port_](const std::vector<unsigned int>& addresses) {
        self->handle_resolved(addresses, port);
    });
}

void vemba_push_connector::handle_resolved(const std::vector<unsigned int>& addresses,
                                           unsigned short port) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    resolver_.reset();
    if (addresses.empty()) {
        ZK_LOG_ERROR(vemba_push, "VEMBA PUSH: fail to resolve connection manager host name");
        close_link_();
        schedule_reconnect();
        return;
    }
    cm_address_ = addresses.front();
    cm_port_ = port;
    ZK_LOG_INFO(vemba_push, "VEMBA PUSH: connect to %s:%u",
                network::ip_to_string(cm_address_).c_str(), static_cast<unsigned>(cm_port_));
    connect();
}

void vemba_push_connector::replace_connection(
    std::shared_ptr<network::packet_tcp_connection> connection, bool connected) {
    std::shared_ptr<network::packet_tcp_connection> old;
    {
        std::lock_guard<std::mutex> guard(connection_mutex_);
        old = std::move(connection_);
        connection_ = std::move(connection);
        connected_ = connected;
    }
    // The old one goes outside the lock: its destructor may do work of its own.
    old.reset();
}

void vemba_push_connector::connect() {
    if (connection_) connection_->close();
    replace_connection(network::packet_tcp_connection::create(service_, true), false);
    connection_->async_connect(
        cm_address_, cm_port_, [self = shared_from_this()](bool ok) { self->handle_connect(ok); },
        kConnectTimeoutMs);
}

void vemba_push_connector::handle_connect(bool ok) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!ok) {
        ZK_LOG_INFO(vemba_push, "VEMBA PUSH: fail to connect connection manager");
        close_link_();
        schedule_reconnect();
        return;
    }
    ZK_LOG_INFO(vemba_push, "VEMBA PUSH: succeed to connect connection manager");
    cancel_timers_();
    auto self = shared_from_this();
    connection_->async_receive(
        [self](const network::buffer& packet) { self->handle_receive(packet); });
    connection_->set_disconnect_handler([self] { self->handle_disconnect(); });
    {
        std::lock_guard<std::mutex> guard(connection_mutex_);
        connected_ = true;
    }
    // The first presence leaves at once, whether or not the timer re-arms.
    presence_timer_ = arm(0, &vemba_push_connector::handle_presence_timer);
    last_connected_time_ = zindrok::pr::steady_ms();
}

void vemba_push_connector::send_presence() {
    if (!connection_) return;
    ClientMessageRequest presence;
    presence.set_kind(PRESENCE);
    presence.set_version(kPresenceVersion);
    const int32_t request_id = next_request_id_++;
    presence.set_request_id(request_id);
    presence.set_connector_id(connector_id_);
    presence.set_client_version(zindrok::util::getClientVersionString());
    presence.set_username(user_name_);
    ZK_LOG_INFO(vemba_push, "VEMBA PUSH: send presence to server, req_id = %d", request_id);
    connection_->async_send(encode_push_body(PRESENCE_REQUEST, presence), {});
    // Only the presence sent last is guarded.
    if (presence_response_timer_) presence_response_timer_->cancel();
    presence_response_timer_ =
        arm(kPresenceResponseTimeoutMs, &vemba_push_connector::handle_presence_response_timeout);
}

void vemba_push_connector::send_ack(const std::string& notification_id) {
    com::vemba::message::VembaPushNotificationResponse ack;
    ack.set_ack_id(std::to_string(next_ack_id_++));
    ack.set_notification_id(notification_id);
    ack.set_result(com::vemba::message::VembaPushNotificationResponse::RESULT_0);
    connection_->async_send(encode_push_body(PUSH_ACK, ack), {});
}

void vemba_push_connector::handle_presence_timer() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    send_presence();
    if (!presence_timer_enabled_) return;
    const int range = max_presence_interval_ms_ - min_presence_interval_ms_ + 1;
    const int delay = min_presence_interval_ms_ + random() % range;
    if (presence_timer_) presence_timer_->cancel();
    presence_timer_ = arm(static_cast<unsigned int>(std::max(delay, 0)),
                          &vemba_push_connector::handle_presence_timer);
}

void vemba_push_connector::handle_receive(const network::buffer& packet) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    uint16_t type = 0;
    network::buffer payload;
    if (!decode_push_body(packet, &type, &payload)) {
        ZK_LOG_ERROR(vemba_push, "VEMBA PUSH: invalid message received from server, size=%lu",
                     static_cast<unsigned long>(packet.size()));
        return;
    }
    ZK_LOG_INFO(vemba_push, "VEMBA PUSH: receive message from connection manager, size=%lu",
                static_cast<unsigned long>(packet.size()));
    if (type == PRESENCE_RESPONSE) {
        // Its arrival is the sign of life, whatever it holds.
        reset_reconnect_interval(-1);
        if (presence_response_timer_) {
            presence_response_timer_->cancel();
            presence_response_timer_.reset();
        }
        ClientMessageResponse response;
        if (parse_push_message(response, payload)) {
            ZK_LOG_INFO(vemba_push, "VEMBA PUSH: receive presence response, req_id = %d",
                        response.request_id());
        } else {
            ZK_LOG_ERROR(vemba_push,
                         "VEMBA_PUSH: Failed to parse message from server, protobuf type %u", 1u);
        }
    } else if (type == PUSH_NOTIFICATION) {
        ZK_LOG_INFO(vemba_push, "VEMBA_PUSH: push notification received");
        com::vemba::message::VembaPushNotificationRequest notification;
        if (parse_push_message(notification, payload)) send_ack(notification.notification_id());
    }
    // Copied: the handler may stop this connector.
    if (message_handler handler = message_handler_) handler(type, payload);
}

void vemba_push_connector::handle_disconnect() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    close_link_();
    reset_reconnect_interval(-1);
    schedule_reconnect();
}

void vemba_push_connector::handle_presence_response_timeout() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    ZK_LOG_INFO(vemba_push, "VEMBA PUSH: presence response timeout");
    close_link_();
    reset_reconnect_interval(0);
    schedule_reconnect();
}

void vemba_push_connector::reset_reconnect_interval(int value) {
    const uint64_t elapsed = static_cast<uint64_t>(zindrok::pr::steady_ms()) -
                             static_cast<uint64_t>(last_connected_time_);
    if (elapsed > kResetAfterMs) {
        reconnect_interval_ms_ = value == -1 ? kFirstReconnectIntervalMs : value;
        return;
    }
    std::ostringstream line;
    line << "Cannot reset reconnect interval since time since last connected time " << elapsed
         << " less than " << kResetAfterMs;
    ZK_LOG_INFO(vemba_push, "%s", line.str().c_str());
}

void vemba_push_connector::schedule_reconnect() {
    const int delay = reconnect_interval_ms_;
    cancel_timers_();
    if (!presence_timer_enabled_ && reconnect_interval_ms_ >= kMaxReconnectIntervalMs) {
        // Nothing native wakes this desktop client: keep trying at the bound.
        ZK_LOG_INFO(vemba_push,
                    "VEMBA PUSH: presence timer is not enabled indicating we use native os timer. "
                    "Ritht now, the reconnect interval already reaches upper bound, so we will "
                    "rely on native os timer to schedule reconnect");
    } else {
        ZK_LOG_INFO(vemba_push,
                    "VEMBA PUSH: schedule reconnect, will reconnect to connection manager within "
                    "%d msec",
                    delay);
    }
    reconnect_timer_ = arm(static_cast<unsigned int>(std::max(delay, 0)),
                           &vemba_push_connector::handle_reconnect_timer);
    next_reconnect_interval_();
}

void vemba_push_connector::next_reconnect_interval_() {
    if (reconnect_interval_ms_ == 0) {
        reconnect_interval_ms_ = kFirstReconnectIntervalMs;
        return;
    }
    const int32_t r = random();
    const double next = (1.0 + 0.5 * r / 4294967295.0) * (2.0 * reconnect_interval_ms_);
    reconnect_interval_ms_ =
        next > kMaxReconnectIntervalMs ? kMaxReconnectIntervalMs : static_cast<int>(next);
}

void vemba_push_connector::handle_reconnect_timer() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    close_link_();
    // Without a stored address there is nothing to connect to: look it up again.
    if (cm_address_ == 0) {
        resolve();
        return;
    }
    connect();
}

void vemba_push_connector::close_link_() {
    if (connection_) {
        connection_->close();
        replace_connection(nullptr, false);
    }
    if (resolver_) {
        resolver_->cancel();
        resolver_.reset();
    }
    cancel_timers_();
}

void vemba_push_connector::cancel_timers_() {
    for (auto* t : {&presence_timer_, &presence_response_timer_, &reconnect_timer_}) {
        if (*t) {
            (*t)->cancel();
            t->reset();
        }
    }
}

std::shared_ptr<network::timer> vemba_push_connector::arm(unsigned int ms,
                                                          void (vemba_push_connector::*handler)()) {
    auto t = network::timer::create(service_);
    t->async_wait(ms, [self = shared_from_this(), handler] { (self.get()->*handler)(); });
    return t;
}

void vemba_push_connector::stop_vemba_push_connector() {
    ZK_LOG_INFO(vemba_push, "VEMBA PUSH: stop vemba push connector");
    message_handler_ = nullptr;
    close_link_();
}

bool vemba_push_connector::is_connected() {
    std::lock_guard<std::mutex> guard(connection_mutex_);
    return connection_ && connected_;
}

}  // namespace vemba
