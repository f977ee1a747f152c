#include "client_core/common/qos/QCStubChannel.h"

#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/network/poll_thread.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::network {

bool QCChannelPktCtrl::on_send(buffers&, uint8_t, uint32_t& delay_ms, int) {
    delay_ms = 0;
    return true;
}

bool QCChannelPktCtrl::on_receive(buffer&, uint8_t, uint32_t& delay_ms) {
    delay_ms = 0;
    return true;
}

QCChannelImplBase::QCChannelImplBase(std::shared_ptr<QCStubChannel> stub,
                                     std::shared_ptr<network_service> service)
    : m_stub(std::move(stub)),
      m_service(std::move(service)),
      m_pkt_ctrl(std::make_unique<QCChannelPktCtrl>()) {}

QCChannelImplBase::~QCChannelImplBase() = default;

void QCChannelImplBase::close() {
    auto timers = std::move(m_timers);
    m_timers.clear();
    for (const auto& t : timers) t->cancel();
}

void QCChannelImplBase::detach_stub() { m_stub.reset(); }

void QCChannelImplBase::async_send(const buffers& packet, const send_completion& completion,
                                   uint8_t type) {
    send_through_control(packet, completion, type, 0);
}

void QCChannelImplBase::async_send_flagged(const buffers& packet, const send_completion& completion,
                                           uint8_t type) {
    send_through_control(packet, completion, type, 1);
}

void QCChannelImplBase::send_through_control(const buffers& packet,
                                             const send_completion& completion, uint8_t type,
                                             int flag) {
    buffers out = packet;
    uint32_t delay_ms = 0;
    if (!m_pkt_ctrl->on_send(out, type, delay_ms, flag)) return;
    if (delay_ms == 0 || !m_service) {
        if (flag == 0) {
            send_now(out, completion, type);
        } else {
            send_now_flagged(out, completion, type);
        }
        return;
    }
    auto t = timer::create(m_service);
    if (!t) return;
    m_timers.insert(t);
    std::weak_ptr<QCChannelImplBase> weak = weak_from_this();
    std::weak_ptr<timer> weak_timer = t;
    t->async_wait(delay_ms, [weak, weak_timer, out, completion, type, flag] {
        auto self = weak.lock();
        auto fired = weak_timer.lock();
        if (!self || !fired || self->m_timers.erase(fired) == 0) return;
        if (flag == 0) {
            self->send_now(out, completion, type);
        } else {
            self->send_now_flagged(out, completion, type);
        }
    });
}

void QCChannelImplBase::deliver_received(const buffer& packet, uint8_t type) {
    VEMBA_DCHECK_THREAD(on_poll_thread(m_service));
    buffer in = packet;
    uint32_t delay_ms = 0;
    if (!m_pkt_ctrl->on_receive(in, type, delay_ms) || !m_stub || !m_service) return;
    std::weak_ptr<QCStubChannel> stub = m_stub;
    m_service->post([stub, in, type] {
        if (auto s = stub.lock()) s->dispatch_received(in, type);
    });
}

QCChannelImplStandard::QCChannelImplStandard(std::shared_ptr<QCStubChannel> stub,
                                             std::shared_ptr<network_service> service,
                                             std::shared_ptr<channel> transport)
    : QCChannelImplBase(std::move(stub), std::move(service)), m_channel(std::move(transport)) {}

QCChannelImplStandard::~QCChannelImplStandard() {
    std::lock_guard<std::mutex> guard(m_channel_lock);
    m_channel.reset();
}

std::shared_ptr<channel> QCChannelImplStandard::transport() {
    std::lock_guard<std::mutex> guard(m_channel_lock);
    return m_channel;
}

void QCChannelImplStandard::close() {
    QCChannelImplBase::close();
    if (auto c = transport()) c->close();
}

void QCChannelImplStandard::send_now(const buffers& packet, const send_completion& completion,
                                     uint8_t type) {
    if (auto c = transport()) c->async_send(packet, completion, type);
}

void QCChannelImplStandard::send_now_flagged(const buffers& packet,
                                             const send_completion& completion, uint8_t type) {
    if (auto c = transport()) c->async_send(packet, completion, type);
}

void QCChannelImplStandard::register_receive(const receive_handler& handler, uint8_t type) {
    if (auto c = transport()) c->register_handler(handler, type);
}

bool QCChannelImplStandard::is_lower_end() {
    auto c = transport();
    return c && c->local_candidates_less();
}

void QCChannelImplStandard::set_channel(std::shared_ptr<channel> transport) {
    std::lock_guard<std::mutex> guard(m_channel_lock);
    m_channel = std::move(transport);
}

std::shared_ptr<QCStubChannel> QCStubChannel::create(std::shared_ptr<network_service> service) {
    return std::shared_ptr<QCStubChannel>(new QCStubChannel(std::move(service)));
}

QCStubChannel::QCStubChannel(std::shared_ptr<network_service> service)
    : m_service(std::move(service)) {}

QCStubChannel::~QCStubChannel() = default;

std::shared_ptr<QCChannelImplBase> QCStubChannel::impl() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_impl;
}

void QCStubChannel::create_standard_impl(std::shared_ptr<channel> transport) {
    set_impl(std::make_shared<QCChannelImplStandard>(shared_from_this(), m_service,
                                                     std::move(transport)));
}

void QCStubChannel::set_impl(std::shared_ptr<QCChannelImplBase> impl) {
    std::shared_ptr<QCChannelImplBase> old;
    std::vector<uint8_t> types;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (impl == m_impl) return;
        old = std::move(m_impl);
        for (const auto& entry : m_registry) types.push_back(entry.first);
        m_registry.clear();
        m_impl = std::move(impl);
    }
    if (!old) return;
    for (uint8_t type : types) old->unregister_receive(type);
    old->close();
    old->detach_stub();
}

void QCStubChannel::async_send(const buffers& packet, const send_completion& completion,
                               uint8_t type) {
    auto current = impl();
    if (!current) {
        ZK_LOG_ERROR(qosctrl, "m_impl is NULL in QCStubChannel::async_send, skip sending");
        return;
    }
    current->async_send(packet, completion, type);
}

void QCStubChannel::async_send_flagged(const buffers& packet, const send_completion& completion,
                                       uint8_t type) {
    if (auto current = impl()) current->async_send_flagged(packet, completion, type);
}

void QCStubChannel::async_receive(const receive_handler& handler, uint8_t type) {
    std::shared_ptr<QCChannelImplBase> current;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_registry[type] = handler;
        current = m_impl;
    }
    if (current) listen_on(*current, type);
}

void QCStubChannel::listen_on(QCChannelImplBase& impl, uint8_t type) {
    auto self = shared_from_this();
    impl.register_receive(
        [self, type](const buffer& packet) { self->dispatch_received(packet, type); }, type);
}

void QCStubChannel::cancel_receive(uint8_t type) {
    std::shared_ptr<QCChannelImplBase> current;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_registry.erase(type);
        current = m_impl;
    }
    if (current) current->unregister_receive(type);
}

void QCStubChannel::set_channel(std::shared_ptr<channel> transport) {
    auto current = impl();
    if (!current) return;
    current->set_channel(std::move(transport));
    // The new channel took the old one's handler table when it connected; a
    // pipeline that started between then and now registered on the old one
    // only, and would hear nothing once the old one closes. Registrations
    // from here on reach the new channel by themselves.
    std::vector<uint8_t> types;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& entry : m_registry) types.push_back(entry.first);
    }
    for (uint8_t type : types) listen_on(*current, type);
}

void QCStubChannel::close() {
    if (auto current = impl()) current->close();
    set_impl(nullptr);
}

void QCStubChannel::dispatch_received(const buffer& packet, uint8_t type) {
    VEMBA_DCHECK_THREAD(on_poll_thread(m_service));
    receive_handler handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_impl) return;
        auto it = m_registry.find(type);
        if (it == m_registry.end()) return;
        handler = it->second;
    }
    if (handler) handler(packet);
}

bool QCStubChannel::is_lower_end() {
    auto current = impl();
    return current && current->is_lower_end();
}

}  // namespace zindrok::network
