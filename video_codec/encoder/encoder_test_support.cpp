#include "video_codec/encoder/encoder_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "video_codec/encoder/encoder.h"

namespace enc_test {

// What the media pipeline sets before it opens an encoder.
orvh_enc_params media_pipeline(int width, int height, int period_ms, int bits_per_second,
                               int idr_period) {
    orvh_enc_params p{};
    orvh_enc_default_params(&p);
    p.gop_time_scale = period_ms != 0 ? 10000000 / period_ms : 150000;
    p.auto_config = 0;
    p.gop_num_units = 10000;
    p.gop_idr_period = 1;
    p.mt_disable = 1;
    p.error_resilience_enable = 1;
    p.error_resilience_initial_expected_loss_percent = 1;
    p.error_resilience_intra_update_method = 1;
    p.rc_type = 1;
    p.gop_keyframes = idr_period;
    p.calc_snr = 0;
    p.error_resilience_me_region_height_in_mbs = 0;
    p.error_resilience_fast_motion_update_period = 3;
    p.error_resilience_full_motion_update_period = 10;
    p.rc_scene_detect = 0;
    p.slice_mode = 0;
    p.slice_param = 0;
    p.rc_kbps = bits_per_second / 1000;
    p.rc_vbr_delay_ms = 500;
    p.width = width;
    p.height = height;
    return p;
}

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/enc_test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make " << pattern;
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LineList::LineList(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) lines_.emplace_back(t.c_str(), t.c_str() + t.size() + 1);
    for (auto& l : lines_) pointers_.push_back(l.data());
    pointers_.push_back(nullptr);
}

int as_unprivileged_user(const std::function<int()>& body) {
    bool root = ::geteuid() == 0;
    if (root && ::seteuid(65534) != 0) {
        ADD_FAILURE() << "cannot drop to user 65534";
        root = false;
    }
    const int result = body();
    if (root && ::seteuid(0) != 0) std::abort();
    return result;
}

}  // namespace enc_test
