// The product's parts of the network manager: the real channels, traverser,
// quality-control stub channel, NAT type detector and statistics collector.
#include "client_core/common/network/network_manager_parts.h"

#include <utility>

#include "client_core/common/network/channel.h"
#include "client_core/common/network/network_log.h"
#include "client_core/common/network/poll_thread.h"
#include "client_core/common/network/symm_nat_traverser.h"
#include "client_core/common/qos/QCStubChannel.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "stack/loop/thread_checker.h"
#include "stack/nat/stun_message.h"

namespace zindrok::network {

namespace {

class product_channel final : public manager_channel {
  public:
    explicit product_channel(std::shared_ptr<channel> transport)
        : transport_(std::move(transport)) {}

    void async_initialize(initialize_callback callback, bool use_udp, bool relay_allowed) override {
        transport_->async_initialize(std::move(callback), use_udp ? ice::UDP : ice::TCP,
                                     relay_allowed);
    }
    void async_start(bool controlling, const std::string& remote_candidates,
                     event_callback callback) override {
        transport_->async_start(controlling, remote_candidates, std::move(callback));
    }
    void async_send(const std::string& payload, std::uint8_t type) override {
        transport_->async_send(buffers(buffer(payload.data(), payload.size())), {}, type);
    }
    void register_handler(receive_handler handler, std::uint8_t type) override {
        transport_->register_handler(std::move(handler), type);
    }
    void unregister_handler(std::uint8_t type) override { transport_->unregister_handler(type); }
    void copy_handlers_from(const manager_channel& other) override {
        if (auto* real = dynamic_cast<const product_channel*>(&other)) {
            transport_->inherit_handlers(*real->transport_);
        }
    }
    void set_fail_callback(fail_callback callback) override {
        transport_->set_fail_handler(std::move(callback));
    }
    int connection_type() const override { return transport_->connection_type(); }
    void close() override { transport_->close(); }

    const std::shared_ptr<channel>& transport() const { return transport_; }

  private:
    const std::shared_ptr<channel> transport_;
};

class product_traverser final : public manager_traverser {
  public:
    void start_initiate(std::uint32_t start_id) override {
        if (traverser_) traverser_->start_initiate(start_id);
    }
    std::uint32_t started_id() const override { return traverser_ ? traverser_->initiate_id() : 0; }
    void close() override {
        if (traverser_) traverser_->close();
    }

    std::shared_ptr<symm_nat_traverser> traverser_;
};

class product_stub_channel final : public manager_stub_channel {
  public:
    product_stub_channel(std::shared_ptr<network_service> service,
                         std::shared_ptr<QCStubChannel> stub)
        : service_(std::move(service)), stub_(std::move(stub)) {}

    std::shared_ptr<qos::QOSController> create_controller() override {
        auto controller = qos::QOSController::create(service_, stub_);
        controller_ = controller;
        return controller;
    }
    void switch_channel(const std::shared_ptr<manager_channel>& channel) override {
        if (auto* real = dynamic_cast<product_channel*>(channel.get())) {
            stub_->set_channel(real->transport());
        }
    }
    void request_key_frame() override {
        if (auto controller = controller_.lock()) controller->request_key_frame();
    }
    void close() override { stub_->close(); }

  private:
    const std::shared_ptr<network_service> service_;
    const std::shared_ptr<QCStubChannel> stub_;
    std::weak_ptr<qos::QOSController> controller_;
};

// Every part but the clean-up ones checks the poll thread; those two are also
// called by a manager closing after the service stopped.
class product_parts final : public network_manager_parts {
  public:
    explicit product_parts(std::shared_ptr<network_service> service)
        : service_(std::move(service)) {}

    const std::shared_ptr<network_service>& service() const override { return service_; }

    std::shared_ptr<manager_channel> create_channel(const std::string& relay_server,
                                                    const std::string& relay_credential) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        auto transport = channel::create(service_, relay_server, relay_credential, false);
        return transport ? std::make_shared<product_channel>(std::move(transport)) : nullptr;
    }
    std::shared_ptr<manager_channel> create_channel_over(
        const std::shared_ptr<manager_traverser>& traverser) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        auto* real = dynamic_cast<product_traverser*>(traverser.get());
        if (!real || !real->traverser_) return nullptr;
        auto transport = channel::create_over_traverser(service_, real->traverser_);
        return transport ? std::make_shared<product_channel>(std::move(transport)) : nullptr;
    }
    std::shared_ptr<manager_traverser> create_traverser(
        bool local_symmetric, bool remote_symmetric,
        const std::shared_ptr<manager_channel>& current, traversal_result on_result) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        auto* real = dynamic_cast<product_channel*>(current.get());
        if (!real) return nullptr;
        auto wrapper = std::make_shared<product_traverser>();
        std::weak_ptr<product_traverser> weak = wrapper;
        wrapper->traverser_ = symm_nat_traverser::create(
            service_, local_symmetric, remote_symmetric, real->transport(),
            [weak, on_result](std::shared_ptr<symm_nat_traverser> traverser, bool success) {
                std::shared_ptr<product_traverser> found = weak.lock();
                if (!found) {
                    found = std::make_shared<product_traverser>();
                    found->traverser_ = std::move(traverser);
                }
                on_result(found, success);
            });
        return wrapper->traverser_ ? wrapper : nullptr;
    }
    std::shared_ptr<manager_stub_channel> create_stub_channel(
        const std::shared_ptr<manager_channel>& channel) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        auto* real = dynamic_cast<product_channel*>(channel.get());
        if (!real) return nullptr;
        auto stub = QCStubChannel::create(service_);
        if (!stub) return nullptr;
        stub->create_standard_impl(real->transport());
        return std::make_shared<product_stub_channel>(service_, std::move(stub));
    }

    void detect_nat(const nat_type_detector::nat_type_callback& callback) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        if (auto detector = nat_type_detector::get_instance()) detector->async_detect(callback);
    }
    void detect_symmetric_nat(const nat_type_detector::symm_callback& callback) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        if (auto detector = nat_type_detector::get_instance())
            detector->async_symm_detect(callback);
    }
    bool is_udp_blocked() override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        auto detector = nat_type_detector::get_instance();
        return !detector || detector->is_udp_blocked();
    }
    void close_nat_detection() override {
        if (auto detector = nat_type_detector::get_instance()) detector->close();
    }

    void set_relay(const std::string& value) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        if (auto stats = stats_collector::get_instance()) stats->set_relay(value);
    }
    void set_nat(const std::string& value) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        if (auto stats = stats_collector::get_instance()) stats->set_nat(value);
    }
    void set_proto(const std::string& value) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        if (auto stats = stats_collector::get_instance()) stats->set_proto(value);
    }
    void add_stat(const std::string& item) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        if (auto stats = stats_collector::get_instance()) stats->add_stat(item, "");
    }
    void log_time(const std::string& key) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        if (auto stats = stats_collector::get_instance()) stats->log_time(key, "");
    }
    std::uint32_t register_report(report_callback callback) override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        auto stats = stats_collector::get_instance();
        return stats ? stats->register_report_callback(callback) : stats_collector::kNoProvider;
    }
    void unregister_report(std::uint32_t id) override {
        if (id == stats_collector::kNoProvider) return;
        if (auto stats = stats_collector::get_instance()) stats->unregister_report_callback(id);
    }

    std::uint32_t random_ping_id() override {
        VEMBA_DCHECK_THREAD(on_poll_thread(service_));
        return stack::nat::stun_random();
    }

  private:
    const std::shared_ptr<network_service> service_;
};

}  // namespace

std::shared_ptr<network_manager_parts> product_network_manager_parts(
    std::shared_ptr<network_service> service) {
    if (!service) return nullptr;
    return std::make_shared<product_parts>(std::move(service));
}

}  // namespace zindrok::network
