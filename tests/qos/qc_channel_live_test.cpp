// Two quality-controlled channels over standard implementations on real
// transport channels: ICE sessions bound to the loopback of a private network
// namespace, gathering against a coturn started inside it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/network/channel.h"
#include "client_core/common/network/test_support.h"
#include "client_core/common/qos/QCStubChannel.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::network {
namespace {

using testing::eventually;
using testing::logged;

sockaddr_in loopback() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// What one side's handlers received, by type.
struct Inbox {
    std::mutex lock;
    std::map<uint8_t, std::vector<std::string>> by_type;

    QCStubChannel::receive_handler handler(uint8_t type) {
        return [this, type](const buffer& payload) {
            std::lock_guard<std::mutex> guard(lock);
            by_type[type].emplace_back(payload.data(), payload.size());
        };
    }
    std::vector<std::string> of(uint8_t type) {
        std::lock_guard<std::mutex> guard(lock);
        return by_type[type];
    }
};

class QCChannelLiveTest : public testing::NetworkTest {
  protected:
    void SetUp() override {
        NetworkTest::SetUp();
        log::setModuleLevel(log::mod::qosctrl, log::kMaskTrace);
        dir_ = ::testing::TempDir() + "/qos_turn_" + std::to_string(getpid());
        // coturn with one long-term credential, on this namespace's loopback.
        const std::string write =
            std::string(VEMBA_COTURN_CONFIG) + " " + dir_ + " 127.0.0.1 3478 qos-test qos-password";
        ASSERT_EQ(std::system(write.c_str()), 0) << "cannot write the TURN configuration";
        const std::string start = "turnserver -c " + dir_ + "/turnserver.conf > " + dir_ +
                                  "/turn.log 2>&1 & echo $! > " + dir_ + "/turn.pid";
        ASSERT_EQ(std::system(start.c_str()), 0) << "cannot start coturn";
        const std::string listening =
            "for i in $(seq 1 100); do ss -Hlun 'src 127.0.0.1:3478' | grep -q . && exit 0; "
            "sleep 0.05; done; exit 1";
        ASSERT_EQ(std::system(listening.c_str()), 0) << "coturn does not listen";
        relay_ = "127.0.0.1:3478,";
        config_ = std::make_shared<config::PTreeConfig>();
        config_->set("stun.username", "qos-test");
        config_->set("stun.password", "qos-password");
        util::GlobalConfig::getInstance()->setConfig(config_);
    }
    void TearDown() override {
        for (auto& c : channels_) c->close();
        channels_.clear();
        NetworkTest::TearDown();
        util::GlobalConfig::getInstance()->setConfig(nullptr);
        std::system(("kill $(cat " + dir_ + "/turn.pid) 2>/dev/null").c_str());
    }

    // Two transport channels connected to each other.
    std::pair<std::shared_ptr<channel>, std::shared_ptr<channel>> connect_pair() {
        auto a = channel::create(service_, relay_, "token", false);
        auto b = channel::create(service_, relay_, "token", false);
        channels_.push_back(a);
        channels_.push_back(b);
        a->set_bound_address_for_testing(loopback());
        b->set_bound_address_for_testing(loopback());
        std::mutex lock;
        std::optional<std::string> da, db;
        std::vector<int> ea, eb;
        a->async_initialize(
            [&](const std::string& d) {
                std::lock_guard<std::mutex> g(lock);
                da = d;
            },
            ice::UDP, true);
        b->async_initialize(
            [&](const std::string& d) {
                std::lock_guard<std::mutex> g(lock);
                db = d;
            },
            ice::UDP, true);
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(lock);
            return da && db && !da->empty() && !db->empty();
        })) << "gathering did not end:\n"
            << joined_log();
        std::string remote_a, remote_b;
        {
            std::lock_guard<std::mutex> g(lock);
            remote_a = db.value_or("");
            remote_b = da.value_or("");
        }
        a->async_start(true, remote_a, [&](channel_event::event_type e) {
            std::lock_guard<std::mutex> g(lock);
            ea.push_back(e);
        });
        b->async_start(false, remote_b, [&](channel_event::event_type e) {
            std::lock_guard<std::mutex> g(lock);
            eb.push_back(e);
        });
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(lock);
            return !ea.empty() && !eb.empty();
        })) << "the channels did not connect";
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(ea, std::vector<int>{channel_event::connected});
        EXPECT_EQ(eb, std::vector<int>{channel_event::connected});
        return {a, b};
    }

    static std::string joined_log() {
        std::string text;
        for (const auto& line : testing::log_lines()) text += line + "\n";
        return text;
    }

    static void send(const std::shared_ptr<QCStubChannel>& stub, const std::string& text,
                     uint8_t type) {
        stub->async_send(buffers(buffer(text.data(), text.size())), nullptr, type);
    }

    std::string dir_;
    std::string relay_;
    std::shared_ptr<config::PTreeConfig> config_;
    std::vector<std::shared_ptr<channel>> channels_;
};

TEST_F(QCChannelLiveTest, TypedTrafficBothWaysKeepsRegistrationsAcrossSetChannel) {
    auto [a, b] = connect_pair();
    auto stub_a = QCStubChannel::create(service_);
    auto stub_b = QCStubChannel::create(service_);
    stub_a->create_standard_impl(a);
    stub_b->create_standard_impl(b);
    EXPECT_NE(stub_a->is_lower_end(), stub_b->is_lower_end());

    Inbox inbox_a, inbox_b;
    for (uint8_t type : {116, 117, 123}) {
        stub_a->async_receive(inbox_a.handler(type), type);
        stub_b->async_receive(inbox_b.handler(type), type);
    }
    send(stub_a, "media a->b", 116);
    send(stub_a, "feedback a->b", 117);
    send(stub_b, "media b->a", 116);
    send(stub_b, "request b->a", 123);
    ASSERT_TRUE(eventually([&] {
        return inbox_b.of(116).size() == 1 && inbox_b.of(117).size() == 1 &&
               inbox_a.of(116).size() == 1 && inbox_a.of(123).size() == 1;
    }));
    EXPECT_EQ(inbox_b.of(116), std::vector<std::string>{"media a->b"});
    EXPECT_EQ(inbox_a.of(123), std::vector<std::string>{"request b->a"});

    // The call moves to a second path: the network manager carries the
    // handler tables over when the new path connects and swaps the stubs'
    // channels once it answers a ping. A pipeline starting in between
    // registers on the old channel only.
    auto [a2, b2] = connect_pair();
    testing::run_on_poll(service_, [&, a_old = a, b_old = b, a_new = a2, b_new = b2] {
        a_new->inherit_handlers(*a_old);
        b_new->inherit_handlers(*b_old);
    });
    stub_a->async_receive(inbox_a.handler(124), 124);
    stub_a->set_channel(a2);
    stub_b->set_channel(b2);
    send(stub_a, "media a->b again", 116);
    send(stub_b, "feedback b->a", 117);
    send(stub_b, "loss report b->a", 124);
    ASSERT_TRUE(eventually([&] {
        return inbox_b.of(116).size() == 2 && inbox_a.of(117).size() == 1 &&
               inbox_a.of(124).size() == 1;
    }));
    EXPECT_EQ(inbox_b.of(116).back(), "media a->b again");
    EXPECT_EQ(inbox_a.of(124), std::vector<std::string>{"loss report b->a"});

    // A cancelled type is no longer delivered, others are.
    stub_b->cancel_receive(117);
    send(stub_a, "ignored", 117);
    send(stub_a, "last", 116);
    ASSERT_TRUE(eventually([&] { return inbox_b.of(116).size() == 3; }));
    EXPECT_EQ(inbox_b.of(117).size(), 1u);

    // After close, sends are refused with the ERROR line.
    stub_a->close();
    send(stub_a, "after close", 116);
    EXPECT_TRUE(logged("m_impl is NULL in QCStubChannel::async_send, skip sending"));
    stub_b->close();
}

TEST_F(QCChannelLiveTest, TwoFrontEndsCarryMediaAndMeasureTheRoundTrip) {
    using namespace qos;
    auto [a, b] = connect_pair();
    auto stub_a = QCStubChannel::create(service_);
    auto stub_b = QCStubChannel::create(service_);
    stub_a->create_standard_impl(a);
    stub_b->create_standard_impl(b);
    auto qc_a = QOSController::create(service_, stub_a);
    auto qc_b = QOSController::create(service_, stub_b);
    for (auto* qc : {qc_a.get(), qc_b.get()}) {
        qc->start();
        qc->enable_rate_control(true);
        qc->enable_fec(true);
        ASSERT_EQ(qc->init_stream(QC_STREAM_AUDIO, QC_DIR_SEND), QC_OK);
        ASSERT_EQ(qc->init_stream(QC_STREAM_AUDIO, QC_DIR_RECV), QC_OK);
    }
    ASSERT_EQ(qc_a->init_stream(QC_STREAM_VIDEO, QC_DIR_SEND), QC_OK);
    ASSERT_EQ(qc_b->init_stream(QC_STREAM_VIDEO, QC_DIR_RECV), QC_OK);
    std::mutex lock;
    std::set<uint64_t> video;
    ASSERT_EQ(qc_b->register_recv_callback(QC_STREAM_VIDEO,
                                           [&](const buffer&, uint64_t seq, uint64_t) {
                                               std::lock_guard<std::mutex> g(lock);
                                               video.insert(seq);
                                           }),
              QC_OK);
    // Audio every 20 ms both ways, a small video packet every 40 ms.
    const std::string voice(60, 'a'), picture(150, 'v');
    for (uint64_t i = 1; i <= 100; ++i) {
        qc_a->enqueue(QC_STREAM_AUDIO, voice.data(), voice.size(), i, i * 20, 0);
        qc_b->enqueue(QC_STREAM_AUDIO, voice.data(), voice.size(), i, i * 20, 0);
        if (i % 2 == 0)
            qc_a->enqueue(QC_STREAM_VIDEO, picture.data(), picture.size(), i / 2, i * 20, 0);
        pr::sleep_ms(20);
    }
    // Every video packet arrives or was dropped by the sender after waiting
    // 400 ms (a slow machine may pace the first ones out late).
    auto dropped = [&] {
        uint32_t n = 0;
        testing::run_on_poll(service_, [&] {
            if (auto net = qc_a->rate_controller()->net_stat())
                if (auto s = net->get_stream_stat(QC_STREAM_VIDEO, QC_DIR_SEND))
                    n = s->m_drop_count;
        });
        return n;
    };
    size_t received = 0;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(lock);
        received = video.size();
        return received + dropped() == 50;
    })) << "video packets received: "
        << received << ", dropped: " << dropped();
    EXPECT_GT(received, 0u);
    int rtt = -1;
    EXPECT_EQ(qc_a->measure_rtt(&rtt), QC_OK);
    EXPECT_GE(rtt, 0);
    EXPECT_LT(rtt, 1000);
    std::string metrics;
    qc_b->get_metrics_str(metrics);
    EXPECT_NE(metrics.find("&vtotpkt="), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("&abps="), std::string::npos) << metrics;
    qc_a->stop();
    qc_b->stop();
    stub_a->close();
    stub_b->close();
}

}  // namespace
}  // namespace zindrok::network
