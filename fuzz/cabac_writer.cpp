// The encoder's CABAC writers against our decoder: random macroblock
// decisions (every I and P macroblock kind, partitions, sub-partitions,
// references, vectors, Intra 4x4, 8x8 and 16x16 modes, the 8x8 transform,
// per-macroblock QP, slice splits, constrained intra prediction) are coded
// into CABAC slices, and the decoder must read the stream without error and
// show exactly the encoder's reconstruction: any bin the writers code with a
// context, binarisation or order other than the reader's desynchronises the
// arithmetic decoder.
//
// Input: byte 0 settings (bit 0 the 8x8 transform, bit 1 constrained intra
// prediction, bit 2 two slices per picture, bits 3-4 the picture content),
// bytes 1-2 the size (1 to 4 by 1 to 3 macroblocks), then the decisions, one
// byte at a time; past the end every byte reads as 0.
#include <cstring>
#include <initializer_list>

#include "fuzz/fuzz_support.h"
#include "tests/codec_encode/mb_coder_test_support.h"
#include "video_codec/common/predict/mvpred.h"
#include "video_codec/encoder/params.h"

using namespace vcodec;

namespace {

struct byte_source {
    const uint8_t* p;
    size_t n;
    uint32_t next() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint32_t next(uint32_t mod) { return next() % mod; }
};

// Intra mode m of an NxN block whose first 4x4 block is raster r, when its
// neighbours exist (the same rule for 4x4 and 8x8 blocks).
bool nxn_mode_ok(const forced_mb& f, int r, int m) {
    const int x = r & 3, y = r >> 2;
    const bool left = x > 0 || f.left;
    const bool top = y > 0 || f.top;
    const bool top_left = x > 0 ? (y > 0 || f.top) : (y > 0 ? f.left : f.top_left);
    switch (m) {
        case 0:
        case 3:
        case 7:
            return top;
        case 1:
        case 8:
            return left;
        case 4:
        case 5:
        case 6:
            return left && top && top_left;
        default:
            return true;
    }
}

void set_vector(mb_info* mb, std::initializer_list<int> blocks, int x, int y) {
    for (int b : blocks) mb->mv_l0[b] = mv_pack(static_cast<int16_t>(x), static_cast<int16_t>(y));
}

void decide(forced_mb& f, byte_source& in, bool t8) {
    mb_info* mb = f.mb;
    const uint32_t b = in.next();
    if (b & 0x80) mb->mb_qp = static_cast<uint8_t>(in.next(52));
    const int kind = f.slice_type == 0 ? 5 + static_cast<int>(b % 3) : static_cast<int>(b % 8);
    auto vec = [&] { return static_cast<int>(in.next(97)) - 48; };
    auto ref = [&] { return static_cast<int8_t>(in.next(static_cast<uint32_t>(f.num_refs))); };
    switch (kind) {
        case 0:
            mb->skip = 1;
            return;
        case 1: {
            std::memset(mb->ref_idx_l0, ref(), 4);
            const int x = vec(), y = vec();
            set_vector(mb, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, x, y);
            mb->mb_class = 0;
            return;
        }
        case 2: {
            mb->mb_class = 0;
            mb->part_shape = 1;
            mb->ref_idx_l0[0] = mb->ref_idx_l0[1] = ref();
            mb->ref_idx_l0[2] = mb->ref_idx_l0[3] = ref();
            int x = vec(), y = vec();
            set_vector(mb, {0, 1, 2, 3, 4, 5, 6, 7}, x, y);
            x = vec(), y = vec();
            set_vector(mb, {8, 9, 10, 11, 12, 13, 14, 15}, x, y);
            return;
        }
        case 3: {
            mb->mb_class = 0;
            mb->part_shape = 2;
            mb->ref_idx_l0[0] = mb->ref_idx_l0[2] = ref();
            mb->ref_idx_l0[1] = mb->ref_idx_l0[3] = ref();
            int x = vec(), y = vec();
            set_vector(mb, {0, 1, 4, 5, 8, 9, 12, 13}, x, y);
            x = vec(), y = vec();
            set_vector(mb, {2, 3, 6, 7, 10, 11, 14, 15}, x, y);
            return;
        }
        case 4: {
            mb->mb_class = 1;
            mb->part_shape = 3;
            static const uint8_t kFirst[4] = {0, 2, 8, 10};
            for (int k = 0; k < 4; ++k) {
                const int r = kFirst[k];
                mb->sub_shape[k] = static_cast<uint8_t>(in.next(4));
                mb->ref_idx_l0[k] = ref();
                for (int blk : {r, r + 1, r + 4, r + 5}) {
                    const int x = vec(), y = vec();
                    mb->mv_l0[blk] = mv_pack(static_cast<int16_t>(x), static_cast<int16_t>(y));
                }
                packed_mv* v = mb->mv_l0;
                switch (mb->sub_shape[k]) {
                    case 0:
                        v[r + 1] = v[r + 4] = v[r + 5] = v[r];
                        break;
                    case 1:
                        v[r + 1] = v[r];
                        v[r + 5] = v[r + 4];
                        break;
                    case 2:
                        v[r + 4] = v[r];
                        v[r + 5] = v[r + 1];
                        break;
                    default:
                        break;
                }
            }
            return;
        }
        case 5: {
            mb->mb_class = 2;
            const int mode = static_cast<int>(in.next(4));
            const bool ok = mode == 2 || (mode == 0 && f.top) || (mode == 1 && f.left) ||
                            (mode == 3 && f.left && f.top && f.top_left);
            mb->i16_pred_mode = static_cast<uint8_t>(ok ? mode : 2);
            break;
        }
        default: {
            mb->mb_class = 3;
            mb->transform_8x8 = t8 && kind == 7 ? 1 : 0;
            const int step = mb->transform_8x8 ? 4 : 1;
            static const uint8_t kOrder[16] = {0, 1, 4,  5,  2,  3,  6,  7,
                                               8, 9, 12, 13, 10, 11, 14, 15};
            for (int z = 0; z < 16; z += step) {
                const int r = kOrder[z];
                const int m = static_cast<int>(in.next(9));
                const int8_t mode = static_cast<int8_t>(nxn_mode_ok(f, r, m) ? m : 2);
                if (step == 4) {
                    std::memset(f.intra_modes + r, mode, 2);
                    std::memset(f.intra_modes + r + 4, mode, 2);
                } else {
                    f.intra_modes[r] = mode;
                }
            }
            break;
        }
    }
    const int cmode = static_cast<int>(in.next(4));
    const bool cok = cmode == 0 || (cmode == 1 && f.left) || (cmode == 2 && f.top) ||
                     (cmode == 3 && f.left && f.top && f.top_left);
    mb->chroma_pred_mode = static_cast<uint8_t>(cok ? cmode : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzz::QuietLogging(), true);
    (void)quiet;
    byte_source in{data, size};
    const uint32_t settings = in.next();
    const bool t8 = settings & 1;
    const int w = 16 * (1 + static_cast<int>(in.next(4)));
    const int h = 16 * (1 + static_cast<int>(in.next(3)));
    orvh_enc_params p = forced_coder_params(w, h);
    p.me_max_refs = 2;
    p.profile_idc = 100;
    p.sym_mode = 1;
    p.frext_transform8x8 = t8 ? 1 : 0;
    p.intra_pred = (settings & 2) ? 1 : 0;
    forced_encoder enc(p);
    const int total = enc.width_mbs() * enc.height_mbs();
    for (int pic = 0; pic < 3; ++pic) {
        forced_picture fp;
        fp.idr = pic == 0;
        fp.slice_type = pic == 0 ? 2 : 0;
        fp.slice_qps = {static_cast<int>(in.next(52))};
        if ((settings & 4) && total > 1) {
            fp.slice_starts = {0, 1 + static_cast<int>(in.next(static_cast<uint32_t>(total - 1)))};
            fp.slice_qps.push_back(static_cast<int>(in.next(52)));
        }
        const int content = static_cast<int>((settings >> 3) & 3);
        const yuv_frame src = content == 0 ? pattern_frame(w, h, pic)
                                           : noise_frame(w, h, settings * 7 + pic + content);
        const int status = enc.code_picture(src, fp, [&](forced_mb& f) { decide(f, in, t8); });
        FUZZ_CHECK(status == 0, "coding failed with " + std::to_string(status));
    }
    std::vector<uint8_t> decoded;
    FUZZ_CHECK(h264dec_decode(enc.stream(), &decoded), "the decoder reports an error");
    const std::vector<uint8_t> recon = enc.recon_i420();
    FUZZ_CHECK(decoded.size() == recon.size(), "the decoder shows another number of pictures");
    size_t first = 0;
    while (first < recon.size() && decoded[first] == recon[first]) ++first;
    FUZZ_CHECK(
        first == recon.size(),
        "the decoded pictures differ from the reconstruction at byte " + std::to_string(first));
    return 0;
}
