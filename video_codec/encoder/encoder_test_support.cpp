#include "video_codec/encoder/encoder_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"

namespace vcodec {

namespace enc_test {

void encode_pictures(orvh_enc_params params, const std::vector<uint8_t>& source,
                     const slice_sink& on_slice) {
    const int width = params.width, height = params.height;
    const size_t picture_bytes = size_t(width) * size_t(height) * 3 / 2;
    const int pictures = int(source.size() / picture_bytes);
    codec_context* enc = nullptr;
    EXPECT_EQ(orvh_enc_open(&enc, &params), 0);
    if (!enc) return;
    for (int n = 0; n < pictures; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        EXPECT_NE(pic, nullptr);
        if (!pic) break;
        const uint8_t* s = source.data() + picture_bytes * size_t(n);
        for (int r = 0; r < height; ++r, s += width)
            std::copy(s, s + width, pic->y + r * pic->luma_stride);
        for (uint8_t* plane : {pic->u, pic->v})
            for (int r = 0; r < height / 2; ++r, s += width / 2)
                std::copy(s, s + width / 2, plane + r * pic->chroma_stride);
        EXPECT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
        orvh_coded_slice slice{};
        while (orvh_enc_get_slice(enc, &slice) == 0)
            on_slice(slice, n, slice.last_in_picture < 2 ? nullptr : enc->enc->last_coded);
    }
    orvh_enc_close(enc);
}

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
