// The quality-control receive path as the peer drives it: media datagrams
// into the transmitter (audio and video with their FEC streams), the peer's
// feedback and retransmission requests into the network statistics, and
// time passing between them with our own feedback runs; and the path probes:
// the peer's answers to our round-trip and bandwidth probes, and the peer's
// probes to our answering side. Properties:
//   - a datagram whose entries do not fill it exactly is refused with a
//     logged line;
//   - the rates and round trip reported after each feedback run, and the
//     bandwidth handed to the encoder, are never negative;
//   - a retransmission request never makes us send media: we sent none;
//   - a probe's result is a round trip, bandwidth and loss in range (loss
//     0 to 100 per cent), and so is every result our answering side sends.
//
// Input: records of one kind byte (mod 8: 0 media datagram, 1 feedback,
// 2 retransmission request, 3 time step, 4 round-trip echo, 5 bandwidth
// result, 6 bandwidth probe, 7 round-trip probe), a 16-bit big-endian
// length and that many bytes. A time step moves fake time by 4 ms per byte
// value of its first byte, then runs our feedback and the answering side's
// session timer. Echoes and results carry our probe's id before the bytes
// (a later id in the bytes wins).
#include <map>
#include <memory>
#include <string>

#include "client_base/sys/clock.h"
#include "client_core/common/qos/FECStream.h"
#include "client_core/common/qos/FeedbackWire.h"
#include "client_core/common/qos/MediaStream.h"
#include "client_core/common/qos/MediaXmitter.h"
#include "client_core/common/qos/NetMeasurer.h"
#include "client_core/common/qos/NetworkStat.h"
#include "client_core/common/qos/QCStubChannel.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace zindrok::qos;
using zindrok::network::buffer;
using zindrok::network::buffers;
using zindrok::network::QCStubChannel;

// The transport under the stub: keeps the receive handlers so that the
// target can deliver, and counts what is sent by type.
class Transport : public zindrok::network::QCChannelImplBase {
  public:
    using QCChannelImplBase::QCChannelImplBase;
    void send_now(const buffers& packet, const send_completion&, uint8_t type) override {
        ++sent[type];
        std::string& bytes = last_sent[type];
        bytes.clear();
        for (const buffer& part : packet)
            if (part.size() > 0) bytes.append(part.data(), part.size());
    }
    void send_now_flagged(const buffers& packet, const send_completion& done,
                          uint8_t type) override {
        send_now(packet, done, type);
    }
    void register_receive(const receive_handler& handler, uint8_t type) override {
        handlers[type] = handler;
    }
    void unregister_receive(uint8_t type) override { handlers.erase(type); }
    bool is_lower_end() override { return true; }

    void deliver(uint8_t type, std::string_view bytes) {
        auto it = handlers.find(type);
        if (it != handlers.end() && it->second) it->second(buffer(bytes.data(), bytes.size()));
    }

    std::map<uint8_t, receive_handler> handlers;
    std::map<uint8_t, int> sent;
    std::map<uint8_t, std::string> last_sent;
};

// A protocol-buffer varint field: our probe's id ahead of the peer's bytes.
std::string IdField(uint32_t id) {
    std::string out(1, '\x08');
    uint64_t value = static_cast<int32_t>(id);  // int32: negative ids take ten bytes
    do {
        out += static_cast<char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
        value >>= 7;
    } while (value != 0);
    return out;
}

void CheckResult(int bandwidth, int loss, const std::string& what) {
    FUZZ_CHECK(
        bandwidth >= 0 && loss >= 0 && loss <= 100,
        what + ": bandwidth " + std::to_string(bandwidth) + ", loss " + std::to_string(loss));
}

// Whether the entries (6-byte header, then the length it names) fill the
// datagram exactly.
bool Tiles(std::string_view datagram) {
    while (!datagram.empty()) {
        QCHeader header;
        if (header.read(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()) !=
                QC_OK ||
            datagram.size() - QCHeader::kSize < header.length)
            return false;
        datagram.remove_prefix(QCHeader::kSize + header.length);
    }
    return true;
}

struct Setup {
    zindrok::pr::fake_clock clock;
    Setup() {
        fuzz::QuietLogging();
        clock.install();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    auto stub = QCStubChannel::create(nullptr);
    auto transport = std::make_shared<Transport>(stub, stub->service());
    stub->set_impl(transport);
    auto stat = std::make_shared<NetworkStat>(nullptr, stub);
    auto xmitter = std::make_shared<MediaXmitter>(stat, nullptr, stub);
    xmitter->start();

    std::shared_ptr<MediaStream> streams[2];
    std::shared_ptr<FECStream> fec_streams[2];
    for (int32_t type : {QC_STREAM_AUDIO, QC_STREAM_VIDEO}) {
        const int32_t fec_type = type + 2;
        if (stat->init_stream(type, QC_DIR_RECV) != QC_OK ||
            stat->init_stream(fec_type, QC_DIR_RECV) != QC_OK)
            return 0;
        auto& media = streams[type - 1];
        media = MediaStream::create(type, QC_DIR_RECV, stat->get_stream_stat(type, QC_DIR_RECV),
                                    nullptr);
        auto& fec = fec_streams[type - 1];
        fec = FECStream::create(fec_type, QC_DIR_RECV, stat->get_stream_stat(fec_type, QC_DIR_RECV),
                                nullptr, media);
        xmitter->set_recv_stream(type, media);
        xmitter->set_recv_stream(fec_type, fec);
        xmitter->set_fec_stream(type, fec);
    }
    int reported = 0;
    const auto not_negative = [&reported](const char* what) {
        return [&reported, what](int value) {
            ++reported;
            FUZZ_CHECK(value >= 0, std::string(what) + " " + std::to_string(value));
        };
    };
    stat->set_ratestat_callback(0, not_negative("peer's receive rate"));
    stat->set_ratestat_callback(1, not_negative("own receive rate"));
    stat->set_rttstat_callback(not_negative("round trip"));
    stat->set_bandwidth_callback(not_negative("encoder bandwidth"));
    stat->start();

    auto rtt = RTTMeasurer::create(nullptr, stub, [](int32_t result, int rtt_ms) {
        if (result == QC_OK) FUZZ_CHECK(rtt_ms >= 0, "round trip " + std::to_string(rtt_ms));
    });
    rtt->start_measure_i();
    auto bandwidth = BandwidthMeasurer::create(
        nullptr, stub,
        [](int32_t result, int bits, int loss) {
            if (result == QC_OK) CheckResult(bits, loss, "bandwidth probe");
        },
        100, 10000, 1);
    bandwidth->start_measure_i();
    auto daemon = NetMeasurerDaemon::create(stub);
    daemon->start();
    const auto check_answers = [&] {
        const std::string& sent = transport->last_sent[kBandwidthResultType];
        if (sent.empty()) return;
        BWResultProto result;
        FUZZ_CHECK(parse_message(result, buffer(sent.data(), sent.size())),
                   "our bandwidth result does not parse");
        CheckResult(result.bandwidth(), result.loss_rate(), "our bandwidth result");
    };

    size_t at = 0;
    while (at + 3 <= size) {
        const int kind = data[at] % 8;
        const size_t length = static_cast<size_t>(data[at + 1] << 8 | data[at + 2]);
        at += 3;
        if (length > size - at) break;
        const std::string_view bytes = fuzz::AsText(data + at, length);
        at += length;
        switch (kind) {
            case 0: {
                const size_t warnings = fuzz::WarningsLogged();
                transport->deliver(QCStubChannel::kMediaType, bytes);
                if (!Tiles(bytes))
                    FUZZ_CHECK(fuzz::WarningsLogged() > warnings,
                               "a broken datagram without a logged line");
                break;
            }
            case 1:
                transport->deliver(kFeedbackChannelType, bytes);
                break;
            case 2:
                transport->deliver(kRetransmitChannelType, bytes);
                FUZZ_CHECK(transport->sent[QCStubChannel::kMediaType] == 0,
                           "media sent again that was never sent");
                break;
            case 3:
                setup.clock.advance(bytes.empty() ? 0
                                                  : 4 * int64_t{static_cast<uint8_t>(bytes[0])});
                stat->send_feedback();
                daemon->on_session_timer();
                check_answers();
                break;
            case 4:
                transport->deliver(kRttEchoType, IdField(static_cast<uint32_t>(rtt->probe_id())) +
                                                     std::string(bytes));
                break;
            case 5:
                transport->deliver(
                    kBandwidthResultType,
                    IdField(static_cast<uint32_t>(bandwidth->probe_id())) + std::string(bytes));
                break;
            case 6:
                transport->deliver(kBandwidthProbeType, bytes);
                check_answers();
                break;
            default:
                transport->deliver(kRttProbeType, bytes);
                break;
        }
    }
    stat->send_feedback();
    FUZZ_CHECK(reported > 0, "no statistics reported");
    daemon->finish_session();
    check_answers();
    RTTMeasurer::stop_all();
    BandwidthMeasurer::stop_all();
    daemon->close();
    stat->stop();
    stub->close();
    return 0;
}
