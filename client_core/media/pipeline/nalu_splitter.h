// For an H.264 capture driver that delivers SPS, PPS and IDR together in one
// Annex-B buffer: splits them and passes each unit on, and puts the last
// parameter sets in front of every IDR unit that arrives alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client_core/media/pipeline/h264_source.h"

namespace zindrok::mformat {

class NaluSplitter : public video::H264Filter {
  public:
    void setSink(video::H264Sink* sink) override { m_sink = sink; }
    int addNalu(uint64_t ms, size_t length, const uint8_t* buffer) override;

  private:
    int passParameterSetsAndIdr(uint64_t ms, const uint8_t* idr, size_t length);

    video::H264Sink* m_sink = nullptr;
    std::vector<uint8_t> m_sps;
    std::vector<uint8_t> m_pps;
};

}  // namespace zindrok::mformat
