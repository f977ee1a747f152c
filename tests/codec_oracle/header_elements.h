// Parameter sets as lists of syntax elements under the names ffmpeg's
// trace_headers prints, so that records read or written by the codec can be
// compared with the tool's reading of the same bytes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "video_codec/common/codec_types.h"

namespace codec_oracle {

using vcodec::hrd_record;
using vcodec::pps_record;
using vcodec::sps_record;

using Elements = std::vector<std::pair<std::string, int64_t>>;

// "name[1][2]" -> "name".
std::string base_name(const std::string& name);
std::string idx(const std::string& name, int i);
std::string idx(const std::string& name, int i, int j);
// The elements whose base name is not in `ignore`.
Elements filtered(const Elements& trace, const std::set<std::string>& ignore);
std::map<std::string, int64_t> as_map(const Elements& elements);

void add_hrd(Elements& e, const hrd_record& h);
// The SPS with its VUI and HRD, in syntax order (scaling lists left out).
Elements sps_elements(const sps_record& s);
// The PPS; `extension` adds the elements from transform_8x8_mode_flag on.
Elements pps_elements(const pps_record& p, bool extension);

}  // namespace codec_oracle
