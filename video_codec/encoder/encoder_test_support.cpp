#include "video_codec/encoder/encoder_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"

namespace vcodec {

namespace enc_test {

void add_field_motion(orvh_picture* pic, int n) {
    for (int y = 0; y < pic->height; ++y) {
        const int t = 2 * n + (y & 1);
        for (int x = 0; x < pic->width; ++x) {
            const int d = x - 5 * t - (y >> 3);
            const int v = d < 40 ? 40 + (d & 63) : 200 - ((d * 3) & 31);
            uint8_t& luma = pic->y[y * pic->luma_stride + x];
            luma = static_cast<uint8_t>((luma + 3 * v) / 4);
        }
    }
}

orvh_enc_params media_pipeline(int width, int height, int period_ms, int bits_per_second,
                               int idr_period) {
    return enc_media_pipeline_params(width, height, period_ms, bits_per_second, idr_period);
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

}  // namespace vcodec
