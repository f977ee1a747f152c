#include "video_codec/encoder/quant_matrices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "video_codec/common/param_sets.h"
#include "video_codec/common/predict/cpu_features.h"
#include "video_codec/common/predict/scaling.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/decoder/tables.h"
#include "video_codec/encoder/encoder_test_support.h"
#include "video_codec/encoder/param_check.h"
#include "video_codec/encoder/status.h"

using namespace vcodec;

namespace {

// An encoder's sets, tables and kernels for `params` after the checks.
struct QuantSetup {
    orvh_enc_params params;
    codec_context* codec = static_cast<codec_context*>(std::calloc(1, sizeof(codec_context)));
    enc_param_set_nals nals{};
    enc_quant_tables tables{};
    enc_kernels kernels{};
    enc_quant_context q{};

    explicit QuantSetup(const orvh_enc_params& p) : params(p) {
        EXPECT_GE(enc_param_check(&params), 0);
        EXPECT_EQ(enc_build_sps(codec, &params, &nals), ENC_OK);
        EXPECT_EQ(write_pps(codec, &params, &nals), ENC_OK);
        enc_init_kernels(cpu_features(), &kernels);  // the SIMD forms, as an open installs
        q = {codec, &params, &nals, &tables, &kernels};
    }
    ~QuantSetup() { codec_ctx_free(codec); }
    QuantSetup(const QuantSetup&) = delete;
    QuantSetup& operator=(const QuantSetup&) = delete;

    // The dequantisation tables a decoder builds from the written sets.
    scaling_table_set decoder_tables() {
        codec_context* dec = orvh_dec_open_default();
        orvh_nal_unit sps{nals.sps_length, nals.sps, -1, -1};
        orvh_sps_info info{};
        EXPECT_EQ(orvh_dec_sps_info_from_nal(dec, &sps, &info), 0);
        orvh_nal_unit pps{nals.pps_length, nals.pps, -1, -1};
        uint8_t ten[10];
        EXPECT_EQ(orvh_dec_pps_info_from_nal(dec, &pps, ten), 0);
        const uint8_t* lists[8];
        choose_scaling_lists(dec->sps[0], dec->pps[0], lists);
        slice_context s{};
        build_level_scale4x4(&s, lists);
        build_level_scale8x8(&s, lists);
        orvh_dec_close(dec);
        return s.scale;
    }
};

orvh_enc_params high(int method, int flags) {
    orvh_enc_params p = enc_test::media_pipeline(64, 64, 66, 384000, 300);
    p.profile_idc = 100;
    p.frext_transform8x8 = 1;
    p.cqm_method = method;
    p.cqm_flags = flags;
    return p;
}

TEST(EncQuantMatricesTest, FlatByDefault) {
    QuantSetup s(enc_test::media_pipeline(64, 64, 66, 384000, 300));
    ASSERT_EQ(quant_matrices_init(&s.q), 0);
    EXPECT_EQ(s.tables.dequant.level_scale4x4[0][0][0], 160);
    EXPECT_EQ(s.tables.dequant.level_scale4x4[0][0][1], 208);
    EXPECT_EQ(s.tables.dequant.level_scale4x4[0][0][5], 256);
    EXPECT_EQ(s.tables.quant_mul4x4[0][0][0], 13107);
    EXPECT_EQ(s.tables.quant_mul4x4[0][0][5], 5243);
    EXPECT_EQ(s.tables.quant_mul4x4[0][0][1], 8066);
    EXPECT_EQ(s.codec->active_sps->seq_scaling_matrix_present_flag, 0);
    EXPECT_EQ(s.codec->active_pps->pic_scaling_matrix_present_flag, 0);
    // Flat lists keep the faster quantisers, which know only flat multipliers.
    EXPECT_NE(s.kernels.quant_pair, &quant_4x4_pair);
    EXPECT_NE(s.kernels.quant_single, &quant_4x4);
}

// Method 1: the parameters' lists go into the SPS, are written, and the
// decoder's tables from the written SPS equal the encoder's.
TEST(EncQuantMatricesTest, ParameterListsReachTheDecoder) {
    orvh_enc_params p = high(1, 0xFF);
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 16; ++k)
            p.cqm_lists.list4x4[i][k] = static_cast<uint8_t>(4 + (k * 13 + i * 7) % 90);
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 64; ++k)
            p.cqm_lists.list8x8[i][k] = static_cast<uint8_t>(6 + (k * 5 + i) % 70);
    p.cqm_lists.list4x4[0][1] = 200;  // row 0, column 1: an asymmetric weight
    QuantSetup s(p);
    ASSERT_EQ(quant_matrices_init(&s.q), 0);
    EXPECT_EQ(s.codec->active_sps->seq_scaling_matrix_present_flag, 1);
    const scaling_table_set dec = s.decoder_tables();
    EXPECT_EQ(std::memcmp(&dec, &s.tables.dequant, sizeof dec), 0);
    EXPECT_EQ(s.tables.dequant.level_scale4x4[0][0][1], 13 * 200);
    EXPECT_EQ(s.tables.quant_mul4x4[0][0][4], 8066 * 16 / 200);
    EXPECT_EQ(s.kernels.quant_pair, &quant_4x4_pair);
    EXPECT_EQ(s.kernels.quant_single, &quant_4x4);

    // An SPS that already carries matrices keeps them.
    sps_record* sps = s.codec->active_sps;
    sps->scaling_list_4x4[0][0] = 99;
    load_param_scaling_lists(sps, &s.params);
    EXPECT_EQ(sps->scaling_list_4x4[0][0], 99);
}

TEST(EncQuantMatricesTest, ListsFromConstantPictures) {
    for (int value : {0, 77}) {
        SCOPED_TRACE(value);
        QuantSetup s(high(2, 0x09));
        ASSERT_EQ(quant_matrices_init(&s.q), 0);
        EXPECT_EQ(s.kernels.quant_pair, &quant_4x4_pair);
        EXPECT_EQ(s.kernels.quant_single, &quant_4x4);
        std::vector<uint8_t> y(64 * 64, static_cast<uint8_t>(value));
        std::vector<uint8_t> c(32 * 32, 128);
        const enc_picture_planes pic{{y.data(), c.data(), c.data()}, {64, 32, 32}, 64, 64};
        ASSERT_EQ(quant_matrices_refresh_idr(&s.q, &pic), 0);
        const pps_record* pps = s.codec->active_pps;
        ASSERT_EQ(pps->pic_scaling_matrix_present_flag, 1);
        const int l0 = value == 0 ? 1 : 128, l3 = value == 0 ? 8 : 72;
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(pps->scaling_list_4x4[0][k], l0);
            EXPECT_EQ(pps->scaling_list_4x4[3][k], l3);
            for (int i : {1, 2, 4, 5}) EXPECT_EQ(pps->scaling_list_4x4[i][k], 16);
        }
        const scaling_table_set dec = s.decoder_tables();
        EXPECT_EQ(std::memcmp(&dec, &s.tables.dequant, sizeof dec), 0);
    }
}

TEST(EncQuantMatricesTest, ComputedListsAreMonotone) {
    std::mt19937 rng(7);
    std::vector<uint8_t> plane(96 * 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 96; ++x)
            plane[y * 96 + x] = static_cast<uint8_t>((x * 3 + y * 5) % 200 + rng() % 40);
    uint8_t l4[16], l8[64];
    adaptive_list_4x4(plane.data(), 96, 96, 80, l4);
    adaptive_list_8x8(plane.data(), 96, 96, 80, l8);
    for (int n : {4, 8}) {
        const uint8_t* l = n == 4 ? l4 : l8;
        for (int k = 0; k < n * n; ++k) {
            EXPECT_GE(l[k], 1);
            EXPECT_LE(l[k], 128);
            const int row = k / n, col = k % n;
            const int left = col > 0 ? l[k - 1] : 0, up = row > 0 ? l[k - n] : 0;
            const int floor = row == 0 ? left : col == 0 ? up : std::min(left, up);
            EXPECT_GE(l[k], floor) << n << " " << k;
        }
    }
    // The 4x4 transform's sign patterns: a vertical edge in column 2.
    uint8_t block[16] = {};
    for (int r = 0; r < 4; ++r) block[4 * r + 2] = block[4 * r + 3] = 10;
    int16_t out[16];
    hadamard_4x4_pixels(block, 4, out);
    EXPECT_EQ(out[0], 80);
    EXPECT_EQ(out[2], -80);  // H_2 = (+ + - -)
    EXPECT_EQ(out[1], 0);
}

TEST(EncQuantMatricesTest, NoEightByEightTablesWithoutTheTransform) {
    orvh_enc_params p = high(2, 0xFF);
    p.frext_transform8x8 = 0;
    QuantSetup s(p);
    ASSERT_EQ(quant_matrices_init(&s.q), 0);
    EXPECT_EQ(s.params.cqm_flags & 0xC0, 0);
    EXPECT_EQ(s.tables.quant_mul8x8[0][0][0], 0);
    EXPECT_EQ(s.codec->active_pps->pic_scaling_list_present_flag[6], 0);
}

}  // namespace
