// Interleaves a batch of media packets into k groups and protects each with
// one FEC packet, so a burst of up to k lost packets costs each group one.
#pragma once

#include <deque>
#include <vector>

#include "client_core/common/qos/FECPktEncoder.h"

namespace zindrok::qos {

class FECEncoder : public FECPktEncoder {
  public:
    using FECPktEncoder::FECPktEncoder;

    // Packet i of `pending` (emptied) goes to group i mod k; one FEC packet
    // per non-empty group is appended to `out`. Returns QC_OK.
    int32_t encode(std::deque<MediaPacket::ptr>& pending, std::vector<MediaPacket::ptr>& out,
                   int k);
};

}  // namespace zindrok::qos
