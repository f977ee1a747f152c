#include "client_core/media/jitterbuf/jitter_buffer.h"

#include <algorithm>
#include <new>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/media/jitterbuf/received_rtp.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"

namespace zindrok {

namespace {

using pipeline::VideoDelayCalc;

constexpr uint64_t kSeqModulus = 65536;
constexpr uint64_t kHalfRange = 32768;

void delay_start(uint64_t seq) {
    if (VideoDelayCalc* calc = VideoDelayCalc::getInstance())
        calc->start_item(VideoDelayCalc::kJitterBuffer, seq);
}

void delay_finish(uint64_t seq) {
    if (VideoDelayCalc* calc = VideoDelayCalc::existingInstance())
        calc->finish_item(VideoDelayCalc::kJitterBuffer, seq);
}

}  // namespace

JitterBufferDeque::JitterBufferDeque() : slots_(kSize) {}

bool JitterBufferDeque::store(uint64_t seq, std::unique_ptr<PktInfo>& info) {
    if (seq < base_) return false;
    if (seq >= base_ + kSize) {
        const uint64_t n = seq - kSize - base_ + 1;
        if (n < kSize) {
            for (uint64_t i = 0; i < n; ++i) {
                if (slots_.front())
                    ZK_LOG_TRACE(JitterBuffer, "delete old packets seq %u",
                                 static_cast<unsigned>(base_ + i));
                slots_.pop_front();
                slots_.emplace_back();
            }
        } else {
            for (auto& slot : slots_) slot.reset();
        }
        base_ += n;
    }
    std::unique_ptr<PktInfo>& slot = slots_[seq - base_];
    if (slot) return false;
    slot = std::move(info);
    return true;
}

PktInfo* JitterBufferDeque::at(uint64_t seq) const {
    return contains(seq) ? slots_[seq - base_].get() : nullptr;
}

std::unique_ptr<PktInfo> JitterBufferDeque::take(uint64_t seq) {
    if (!contains(seq)) return nullptr;
    return std::move(slots_[seq - base_]);
}

void JitterBufferDeque::clear() {
    for (auto& slot : slots_) slot.reset();
    base_ = 0;
}

uint64_t SequenceUnwrapper::unwrap(uint16_t s) {
    if (!seeded_) {
        seeded_ = true;
        last_seq16_ = s;
    }
    if (s >= last_seq16_) {
        if (static_cast<uint64_t>(s - last_seq16_) > kHalfRange) {
            // From the cycle before the newest packet.
            return s + cycles_ - kSeqModulus;
        }
        last_seq16_ = s;
    } else if (static_cast<uint64_t>(last_seq16_ - s) > kHalfRange) {
        last_seq16_ = s;
        cycles_ += kSeqModulus;
    }
    return s + cycles_;
}

int JitterBuffer::start(output_function output) {
    ZK_LOG_TRACE(JitterBuffer, "JitterBuffer::start()");
    output_ = std::move(output);
    window_.clear();
    first_phase_ = true;
    buffered_count_ = 0;
    first_seq_ = kInfinity;
    highest_seq_ = 0;
    last_pushed_ = kInfinity;
    first_waiting_ = kInfinity;
    pending_sps_.clear();
    return 0;
}

void JitterBuffer::stop() {
    ZK_LOG_TRACE(JitterBuffer, "JitterBuffer::stop()");
    output_ = nullptr;
    window_.clear();
}

void JitterBuffer::enqueue(const network::buffer& packet) {
    if (!output_) {
        ZK_LOG_WARN(JitterBuffer, "enqueue(): JitterBuffer has not been started");
        return;
    }
    const ReceivedRtp rtp(packet);
    const size_t length = packet.size();
    if (length <= kMinPacketLength || rtp.payloadLength() == 0) {
        ZK_LOG_WARN(JitterBuffer, "JitterBuffer: Invalid RTP Packets with len %zu", length);
        return;
    }
    const uint64_t seq = unwrapper_.unwrap(rtp.header_view().getSequenceNumber());
    if (seq > highest_seq_) highest_seq_ = seq;
    if (first_phase_) {
        if (seq < first_seq_) {
            first_seq_ = seq;
            ZK_LOG_TRACE(JitterBuffer, "first seq %llu", static_cast<unsigned long long>(seq));
        }
    } else if (seq <= last_pushed_) {
        ZK_LOG_TRACE(JitterBuffer, "ignore old packets seq %llu",
                     static_cast<unsigned long long>(seq));
        return;
    }
    delay_start(seq);
    const bool sps = rtp.nalType() == mformat::kNalTypeSps;
    if (sps) pending_sps_.insert(seq);

    const int64_t now = pr::steady_ms();
    std::unique_ptr<PktInfo> info(new (std::nothrow) PktInfo);
    if (!info) {
        ZK_LOG_ERROR(JitterBuffer, "cannot create PktInfo (no memory?)");
        return;
    }
    info->packet = packet;
    info->arrival = now;
    info->deadline = now + (sps ? kSpsTimeoutMs : kPacketTimeoutMs);
    ZK_LOG_TRACE(JitterBuffer, "packet arrives seq=%llu length=%zu timeout %lld%s",
                 static_cast<unsigned long long>(seq), length,
                 static_cast<long long>(info->deadline - info->arrival), sps ? " SPS" : "");
    if (!window_.store(seq, info)) {
        ZK_LOG_DEBUG(JitterBuffer, "packet seq=%llu is too late or already in queue",
                     static_cast<unsigned long long>(seq));
        return;
    }
    check_to_push(seq);
}

uint64_t JitterBuffer::first_stored() const {
    const uint64_t end = window_.base() + JitterBufferDeque::kSize;
    for (uint64_t s = window_.base(); s < end; ++s) {
        if (window_.at(s)) return s;
    }
    return kInfinity;
}

void JitterBuffer::check_to_push(uint64_t seq) {
    if (first_phase_) {
        if (buffered_count_ < 3) {
            ++buffered_count_;
            ZK_LOG_TRACE(JitterBuffer, "buffered seq %llu", static_cast<unsigned long long>(seq));
            return;
        }
        first_phase_ = false;
        buffered_count_ = 4;
        // The smallest number seen may never have been stored (refused, or
        // slid out of the window): delivery then starts at the first stored
        // packet, so that the buffer does not stay without a delivered number.
        uint64_t from = first_seq_;
        if (!window_.at(from)) from = first_stored();
        ZK_LOG_TRACE(JitterBuffer, "pushing first seq %llu", static_cast<unsigned long long>(from));
        push_pkts(from);
    } else if (seq == last_pushed_ + 1) {
        push_pkts(seq);
    }

    pending_sps_.erase(pending_sps_.begin(), pending_sps_.upper_bound(last_pushed_));

    const int64_t now = pr::steady_ms();
    if (!pending_sps_.empty()) {
        const uint64_t sps = *pending_sps_.begin();
        const PktInfo* info = window_.at(sps);
        if (info != nullptr && info->deadline < now) {
            ZK_LOG_TRACE(JitterBuffer,
                         "pkt %llu is expired (waiting %lld ms) total pending SPS: %zu",
                         static_cast<unsigned long long>(sps),
                         static_cast<long long>(now - info->arrival), pending_sps_.size());
            push_pkts(sps);
            pending_sps_.erase(sps);
        }
    }

    const uint64_t start = std::max(window_.base(), last_pushed_ + 1);
    if (start > first_waiting_ || first_waiting_ > highest_seq_) {
        find_first_waiting();
    } else if (start <= seq && seq < first_waiting_) {
        first_waiting_ = seq;
        ZK_LOG_TRACE(JitterBuffer, "m_first_waiting = %llu", static_cast<unsigned long long>(seq));
    }

    while (first_waiting_ <= highest_seq_) {
        const PktInfo* info = window_.at(first_waiting_);
        if (info == nullptr || info->deadline >= now) break;
        ZK_LOG_TRACE(JitterBuffer, "pkt %llu is expired (waiting %lld ms)",
                     static_cast<unsigned long long>(first_waiting_),
                     static_cast<long long>(now - info->arrival));
        push_pkts(first_waiting_);
        find_first_waiting();
    }
}

void JitterBuffer::find_first_waiting() {
    first_waiting_ = kInfinity;
    for (uint64_t s = std::max(window_.base(), last_pushed_ + 1);
         s <= highest_seq_ && window_.contains(s); ++s) {
        if (window_.at(s)) {
            first_waiting_ = s;
            break;
        }
    }
    if (first_waiting_ == kInfinity) {
        ZK_LOG_TRACE(JitterBuffer, "m_first_waiting = infinity");
    } else {
        ZK_LOG_TRACE(JitterBuffer, "m_first_waiting = %llu",
                     static_cast<unsigned long long>(first_waiting_));
    }
}

void JitterBuffer::push_pkts(uint64_t v) {
    if (v != last_pushed_ + 1) {
        ZK_LOG_TRACE(JitterBuffer, "skipped %llu packets from %llu to %llu",
                     static_cast<unsigned long long>(v - last_pushed_ - 1),
                     static_cast<unsigned long long>(last_pushed_ + 1),
                     static_cast<unsigned long long>(v - 1));
    }
    while (window_.at(v) != nullptr) {
        std::unique_ptr<PktInfo> info = window_.take(v);
        delay_finish(v);
        if (output_) {
            ZK_LOG_TRACE(JitterBuffer, "push packet to pipeline seq %u", static_cast<unsigned>(v));
            output_(info->packet);
        }
        last_pushed_ = v;
        ++v;
    }
}

}  // namespace zindrok
