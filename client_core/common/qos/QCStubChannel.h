// The one object through which a call's quality-control and media code sends
// and receives its packets: a one-byte type travels with every packet, and
// each type has one receive handler. The implementation behind the stub hides
// which transport carries the packets; in this system it is always the
// standard one over the call's transport channel, with a packet control that
// passes every packet through unchanged and at once.
//
// Threads: sends are passed on, and packets delivered, on the network poll
// thread, where the transport channel runs (it posts calls made elsewhere).
// The media pipelines register and cancel receive handlers from their own
// threads, so the receive registry takes its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/channel.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/timer.h"

namespace zindrok::network {

class QCStubChannel;

// Decides, per packet, what to send or deliver and after what delay. The
// system's control passes everything through at once.
class QCChannelPktCtrl {
  public:
    virtual ~QCChannelPktCtrl() = default;
    // False drops the packet; `delay_ms` postpones it.
    virtual bool on_send(buffers& packet, uint8_t type, uint32_t& delay_ms, int flag);
    virtual bool on_receive(buffer& packet, uint8_t type, uint32_t& delay_ms);
};

class QCChannelImplBase : public std::enable_shared_from_this<QCChannelImplBase> {
  public:
    using receive_handler = channel::receive_handler;
    using send_completion = channel::send_completion;

    // Keeps the stub alive until the stub detaches it.
    QCChannelImplBase(std::shared_ptr<QCStubChannel> stub,
                      std::shared_ptr<network_service> service);
    virtual ~QCChannelImplBase();
    QCChannelImplBase(const QCChannelImplBase&) = delete;
    QCChannelImplBase& operator=(const QCChannelImplBase&) = delete;

    // Cancels postponed sends.
    virtual void close();
    virtual std::shared_ptr<void> get_handle() { return {}; }
    virtual void send_now(const buffers&, const send_completion&, uint8_t) {}
    virtual void send_now_flagged(const buffers&, const send_completion&, uint8_t) {}
    virtual void register_receive(const receive_handler&, uint8_t) {}
    virtual void unregister_receive(uint8_t) {}
    // Through the packet control, ending in send_now (flag 0) or
    // send_now_flagged (flag 1).
    virtual void async_send(const buffers& packet, const send_completion& completion, uint8_t type);
    virtual void async_send_flagged(const buffers& packet, const send_completion& completion,
                                    uint8_t type);
    // For implementations that receive by themselves: through the control's
    // on_receive, then posted to the stub's registry.
    virtual void deliver_received(const buffer& packet, uint8_t type);
    virtual bool is_lower_end() = 0;
    virtual void set_channel(std::shared_ptr<channel>) {}

    // Drops the reference to the stub (the stub is detaching this).
    void detach_stub();

  protected:
    void send_through_control(const buffers& packet, const send_completion& completion,
                              uint8_t type, int flag);

    std::shared_ptr<QCStubChannel> m_stub;
    std::shared_ptr<network_service> m_service;
    std::unique_ptr<QCChannelPktCtrl> m_pkt_ctrl;
    std::set<std::shared_ptr<timer>> m_timers;  // postponed sends; poll thread
};

// Hands everything to the call's transport channel.
class QCChannelImplStandard : public QCChannelImplBase {
  public:
    QCChannelImplStandard(std::shared_ptr<QCStubChannel> stub,
                          std::shared_ptr<network_service> service,
                          std::shared_ptr<channel> transport);
    ~QCChannelImplStandard() override;

    void close() override;
    void send_now(const buffers& packet, const send_completion& completion, uint8_t type) override;
    void send_now_flagged(const buffers& packet, const send_completion& completion,
                          uint8_t type) override;
    void register_receive(const receive_handler& handler, uint8_t type) override;
    bool is_lower_end() override;
    void set_channel(std::shared_ptr<channel> transport) override;

  private:
    std::shared_ptr<channel> transport();

    std::mutex m_channel_lock;  // set_channel may come from the network manager's thread
    std::shared_ptr<channel> m_channel;
};

class QCStubChannel : public std::enable_shared_from_this<QCStubChannel> {
  public:
    using receive_handler = channel::receive_handler;
    using send_completion = channel::send_completion;
    static constexpr uint8_t kMediaType = 116;

    static std::shared_ptr<QCStubChannel> create(std::shared_ptr<network_service> service);
    virtual ~QCStubChannel();
    QCStubChannel(const QCStubChannel&) = delete;
    QCStubChannel& operator=(const QCStubChannel&) = delete;

    // Attaches a standard implementation over `transport`, detaching (and
    // closing) the one before.
    void create_standard_impl(std::shared_ptr<channel> transport);
    // Unregisters every type from the current implementation, empties the
    // registry, closes and drops the current implementation, takes the new.
    void set_impl(std::shared_ptr<QCChannelImplBase> impl);

    // Without an implementation: ERROR line, packet dropped.
    void async_send(const buffers& packet, const send_completion& completion, uint8_t type);
    void async_send_flagged(const buffers& packet, const send_completion& completion, uint8_t type);
    // Replaces the type's handler.
    void async_receive(const receive_handler& handler, uint8_t type);
    void cancel_receive(uint8_t type);
    // Sends go on `transport` from now on, and every registered type is
    // received from it.
    void set_channel(std::shared_ptr<channel> transport);
    // Once: later sends log the ERROR line and nothing is delivered.
    void close();
    // The registered handler of the type, called outside the lock.
    void dispatch_received(const buffer& packet, uint8_t type);

    const std::shared_ptr<network_service>& service() const { return m_service; }
    bool is_lower_end();

  private:
    explicit QCStubChannel(std::shared_ptr<network_service> service);
    std::shared_ptr<QCChannelImplBase> impl();
    // Has the implementation's channel deliver the type through the registry.
    void listen_on(QCChannelImplBase& impl, uint8_t type);

    std::shared_ptr<network_service> m_service;
    std::mutex m_lock;
    std::shared_ptr<QCChannelImplBase> m_impl;      // guarded by m_lock
    std::map<uint8_t, receive_handler> m_registry;  // guarded by m_lock
};

}  // namespace zindrok::network
