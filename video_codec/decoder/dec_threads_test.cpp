// Decoding on workers: streams of our encoder (one slice, sliced with three
// references, pictures nobody refers to, slice groups, sliced High profile B
// pictures in CABAC and CAVLC), x264's CABAC and B picture streams of the
// fuzz corpus, and 100 damaged copies of them (bits flipped, units cut
// short, lost or sent twice) give the same pictures, statuses and results at
// 1, 2 and 4 workers as on the caller's thread, fed unit by unit; fed whole,
// the same pictures and statuses. Run under AddressSanitizer and
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "video_codec/common/slice_ctx.h"
#include "video_codec/common/worker_counts_test_util.h"
#include "video_codec/decoder/bitstream.h"
#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/status.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"

using namespace vcodec;

// While armed, every other allocation of a slice context fails on the
// thread that armed it: what handing slices to workers needs most. Not
// under the sanitizers, whose allocators pair their own new and delete.
namespace {
std::atomic<bool> g_fail_contexts{false};
thread_local bool t_fail_here = false;
thread_local int t_context_allocations = 0;
}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(size_t n) {
    if (n == sizeof(slice_context) && ++t_context_allocations % 2 == 0 && t_fail_here &&
        g_fail_contexts.load())
        throw std::bad_alloc();
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// Out of line: inlined beside a new expression, GCC takes its free for a
// mismatched deallocation.
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

using Unit = std::vector<uint8_t>;

// The NAL units of `pictures` pictures of a moving texture.
std::vector<Unit> encode(orvh_enc_params p, int pictures) {
    std::vector<Unit> units;
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &p);
    EXPECT_TRUE(opened == 0 || opened == 3) << opened;
    if (enc == nullptr) return units;
    auto collect = [&] {
        orvh_coded_slice s{};
        while (orvh_enc_get_slice(enc, &s) == 0) units.emplace_back(s.data, s.data + s.length);
    };
    for (int n = 0; n < pictures; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        if (pic == nullptr) break;
        for (int y = 0; y < pic->height; ++y)
            for (int x = 0; x < pic->width; ++x)
                pic->y[y * pic->luma_stride + x] =
                    static_cast<uint8_t>(((x + 3 * n) ^ (y - n)) * 3 + ((x * y) >> 4));
        for (int y = 0; y < pic->height / 2; ++y)
            for (int x = 0; x < pic->width / 2; ++x) {
                pic->u[y * pic->chroma_stride + x] = static_cast<uint8_t>(90 + ((x + y + n) & 63));
                pic->v[y * pic->chroma_stride + x] = static_cast<uint8_t>(160 - ((x - n) & 63));
            }
        orvh_enc_set_frame(enc, pic, nullptr);
        collect();
    }
    orvh_enc_set_frame(enc, nullptr, nullptr);
    collect();
    orvh_enc_close(enc);
    return units;
}

// The NAL units of a corpus seed: a settings byte, then an Annex B stream.
std::vector<Unit> corpus_stream(const std::string& name) {
    const char* source = std::getenv("VEMBA_SOURCE_DIR");
    std::ifstream in(std::string(source != nullptr ? source : ".") + "/fuzz/corpus/h264/" + name,
                     std::ios::binary);
    const Unit bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<Unit> units;
    size_t start = 0;
    for (size_t i = 1; i + 3 <= bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        if (start != 0) {
            size_t end = i;
            while (end > start && bytes[end - 1] == 0) --end;
            units.emplace_back(bytes.begin() + start, bytes.begin() + end);
        }
        start = i + 3;
    }
    if (start != 0) units.emplace_back(bytes.begin() + start, bytes.end());
    return units;
}

// x264's streams: CABAC (Main; High with two slices, two references and
// scaling lists), CAVLC B pictures (temporal direct with explicit P
// weights; spatial direct with implicit B weights) and CABAC B pictures
// (spatial and temporal direct).
const char* const kCorpusStreams[] = {"main_cabac.annexb",      "high_cabac.annexb",
                                      "b_temporal.annexb",      "b_spatial.annexb",
                                      "b_cabac_spatial.annexb", "b_cabac_temporal.annexb"};

// High profile B pictures nobody refers to, in several slices a picture.
orvh_enc_params sliced_b_pictures(bool cabac) {
    orvh_enc_params p = enc_media_pipeline_params(176, 144, 66, 600000, 12);
    p.profile_idc = 100;
    p.error_resilience_enable = 0;
    p.sym_mode = cabac ? 1 : 0;
    p.gop_bframes = cabac ? 2 : 1;
    p.me_max_refs = 2;
    p.slice_mode = 3;
    p.slice_param = 3;
    p.wp_enable_b = cabac ? 0 : 1;
    return p;
}

std::vector<std::vector<Unit>> base_streams() {
    std::vector<std::vector<Unit>> streams;
    for (const char* name : kCorpusStreams) streams.push_back(corpus_stream(name));
    orvh_enc_params p = enc_media_pipeline_params(176, 144, 66, 400000, 6);
    streams.push_back(encode(p, 10));
    p.slice_mode = 3;
    p.slice_param = 4;
    p.me_max_refs = 3;
    p.error_resilience_enable = 0;
    p.gop_bframes = 1;
    streams.push_back(encode(p, 10));
    p = enc_media_pipeline_params(176, 144, 66, 400000, 6);
    p.fmo_num_slice_groups = 2;
    p.fmo_type = 1;
    streams.push_back(encode(p, 8));
    streams.push_back(encode(sliced_b_pictures(true), 10));
    streams.push_back(encode(sliced_b_pictures(false), 10));
    return streams;
}

// Everything a caller sees: each result, each picture's samples and status,
// and the units refused that no picture's status records.
struct Decoded {
    std::vector<int> results;
    std::vector<uint8_t> samples;
    std::vector<int> statuses;
    int32_t refused = 0, first_refused = 0;
    bool operator==(const Decoded& o) const {
        return results == o.results && samples == o.samples && statuses == o.statuses &&
               refused == o.refused && first_refused == o.first_refused;
    }
};

void take(codec_context* dec, Decoded* d, bool end) {
    for (int calls = 0; calls < 1000; ++calls) {
        orvh_picture pic{};
        const int r = orvh_dec_decode_frame(dec, &pic);
        d->results.push_back(r);
        if (r > 0 && pic.y != nullptr) {
            for (int y = 0; y < pic.height; ++y)
                d->samples.insert(d->samples.end(), pic.y + y * pic.luma_stride,
                                  pic.y + y * pic.luma_stride + pic.width);
            for (const uint8_t* plane : {pic.u, pic.v})
                for (int y = 0; y < pic.height / 2; ++y)
                    d->samples.insert(d->samples.end(), plane + y * pic.chroma_stride,
                                      plane + y * pic.chroma_stride + pic.width / 2);
            d->statuses.push_back(pic.status);
            continue;
        }
        if (r == 0 || !end) return;
    }
}

// A decoder with `workers` workers and settings `flags`, or null.
codec_context* open_with_workers(int workers, uint32_t flags = 0) {
    orvh_dec_settings s{};
    s.worker_count = workers;
    s.flags = flags;
    codec_context* dec = nullptr;
    return orvh_dec_open(&dec, &s) == 0 ? dec : nullptr;
}

// The pictures of a stream fed whole before any is taken: pictures nobody
// refers to are then still decoding while later units are. `counts`: where
// the slices went, with slices held side by side whenever they can be (not
// only where that pays on this machine).
Decoded decode_whole(const std::vector<Unit>& units, int workers, uint32_t flags = 0,
                     dec_worker_counts* counts = nullptr) {
    Decoded d;
    codec_context* dec = open_with_workers(workers, flags);
    if (!dec) return d;
    if (counts != nullptr && dec->dec != nullptr) dec->dec->slices_always_held = true;
    for (const Unit& u : units)
        orvh_dec_feed(dec, u.data(), static_cast<int32_t>(u.size()), ORVH_FEED_RTP);
    orvh_dec_set_eos(dec, 1);
    take(dec, &d, true);
    if (counts != nullptr) *counts = dec->dec->worker_counts;
    d.refused = orvh_dec_get_refused_units(dec, &d.first_refused);
    orvh_dec_close(dec);
    d.results.clear();  // when a picture comes out differs; which and how does not
    return d;
}

// first_mb_in_slice of a slice's NAL unit.
int first_mb_of(const Unit& u) {
    bit_reader br;
    bitreader_init(&br, u.data() + 1, static_cast<int32_t>(u.size()) - 1);
    return static_cast<int>(read_ue(&br));
}

// `starved`: slice contexts fail to allocate on this thread between open
// and close.
Decoded decode(const std::vector<Unit>& units, int workers, uint32_t flags = 0,
               bool starved = false) {
    Decoded d;
    codec_context* dec = open_with_workers(workers, flags);
    if (!dec) return d;
    t_fail_here = starved;
    for (const Unit& u : units) {
        d.results.push_back(
            orvh_dec_feed(dec, u.data(), static_cast<int32_t>(u.size()), ORVH_FEED_RTP));
        take(dec, &d, false);
    }
    orvh_dec_set_eos(dec, 1);
    take(dec, &d, true);
    t_fail_here = false;
    d.refused = orvh_dec_get_refused_units(dec, &d.first_refused);
    orvh_dec_close(dec);
    return d;
}

// A copy of `units` with seeded damage.
std::vector<Unit> damage(const std::vector<Unit>& units, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Unit> out = units;
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const int hits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < hits && !out.empty(); ++k) {
        const size_t i = 2 + pick(out.size() - 2);  // the parameter sets stay whole
        if (i >= out.size()) continue;
        Unit& u = out[i];
        switch (rng() % 5) {
            case 0:
            case 1:  // bits flipped past the header byte
                for (int b = 0; b < 3 && u.size() > 2; ++b)
                    u[1 + pick(u.size() - 1)] ^= 1 << (rng() % 8);
                break;
            case 2:  // cut short
                if (u.size() > 3) u.resize(2 + pick(u.size() - 2));
                break;
            case 3:  // lost
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            default:  // sent twice
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), u);
                break;
        }
    }
    return out;
}

TEST(DecoderThreads, StreamsDecodeAlikeAtEveryWorkerCount) {
    for (const auto& units : base_streams()) {
        ASSERT_GT(units.size(), 4u);
        const Decoded one = decode(units, 0);
        EXPECT_GE(one.statuses.size(), 4u);
        for (int status : one.statuses) EXPECT_EQ(status, 0);
        for (int workers : compared_worker_counts({1, 2, 4}))
            EXPECT_TRUE(decode(units, workers) == one) << workers;
    }
}

// x264's interlaced streams of the fuzz corpus: MBAFF (CABAC, CAVLC, B
// pictures, frame pairs, several slices a picture) and field pairs.
const char* const kInterlacedStreams[] = {"mbaff_cabac.annexb",
                                          "mbaff_cavlc.annexb",
                                          "mbaff_b_spatial_cavlc.annexb",
                                          "mbaff_frame_pairs_cabac.annexb",
                                          "mbaff_slices.annexb",
                                          "field_pairs_b_cabac.annexb",
                                          "field_pairs_bottom_cabac.annexb",
                                          "field_pairs_top_cavlc.annexb"};

// Fewer copies under the sanitizers, which slow every decode tenfold.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kDamagedCopies = 100;
#else
constexpr uint32_t kDamagedCopies = 247;
#endif

// Damaged copies of every base stream and of the interlaced ones, decoded
// twice in each way (1, 2 and 4 workers, and with the next reference
// picture parsed ahead): each time as on the caller's thread. The copies
// that differ are listed.
TEST(DecoderThreads, DamagedStreamsDecodeAlikeAtEveryWorkerCount) {
    auto streams = base_streams();
    for (const char* name : kInterlacedStreams) streams.push_back(corpus_stream(name));
    struct Way {
        int workers;
        uint32_t flags;
    };
    const Way ways[] = {
        {1, 0}, {2, 0}, {4, 0}, {2, ORVH_DEC_THREAD_AHEAD}, {4, ORVH_DEC_THREAD_AHEAD}};
    int damaged_pictures = 0;
    std::string differing;
    for (uint32_t seed = 1; seed <= kDamagedCopies; ++seed) {
        const size_t source = seed % streams.size();
        const std::vector<Unit> units = damage(streams[source], seed);
        const Decoded one = decode(units, 0);
        for (int status : one.statuses) damaged_pictures += status != 0 ? 1 : 0;
        for (int round = 0; round < 2; ++round)
            for (const Way& w : ways)
                if (!(decode(units, w.workers, w.flags) == one))
                    differing += " seed " + std::to_string(seed) + " (stream " +
                                 std::to_string(source) + ", " + std::to_string(w.workers) +
                                 " workers, flags " + std::to_string(w.flags) + ", round " +
                                 std::to_string(round) + ");";
    }
    EXPECT_EQ(differing, "");
    // The damage reaches the pictures, not only the headers.
    EXPECT_GT(damaged_pictures, static_cast<int>(kDamagedCopies) / 3);
}

// Damage as packets are lost and corrupted on their way: bits flipped in
// slice headers (the first bytes after the NAL header), whole access units
// dropped, slices lost alone and in bursts.
std::vector<Unit> damage_in_transit(const std::vector<Unit>& units, uint32_t seed, int kind) {
    std::mt19937 rng(seed);
    auto is_slice = [](const Unit& u) {
        return u.size() > 1 && ((u[0] & 0x1F) == 1 || (u[0] & 0x1F) == 5);
    };
    std::vector<Unit> out = units;
    std::vector<size_t> slices;
    for (size_t i = 0; i < out.size(); ++i)
        if (is_slice(out[i])) slices.push_back(i);
    if (slices.empty()) return out;
    switch (kind) {
        case 0:
        case 1: {  // header bits flipped
            const int hits = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < hits; ++k) {
                Unit& u = out[slices[rng() % slices.size()]];
                u[1 + rng() % std::min<size_t>(5, u.size() - 1)] ^=
                    static_cast<uint8_t>(1 << (rng() % 8));
            }
            break;
        }
        case 2: {  // access units dropped (one starts with a slice whose first_mb_in_slice is 0)
            std::vector<size_t> starts;
            for (size_t i : slices)
                if (out[i][1] & 0x80) starts.push_back(i);
            const int drops = 1 + static_cast<int>(rng() % 2);
            for (int k = 0; k < drops && starts.size() > 2; ++k) {
                const size_t a = 1 + rng() % (starts.size() - 1);
                const size_t from = starts[a],
                             to = a + 1 < starts.size() ? starts[a + 1] : out.size();
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(from),
                          out.begin() + static_cast<std::ptrdiff_t>(to));
                starts.clear();
                for (size_t i = 0; i < out.size(); ++i)
                    if (is_slice(out[i]) && (out[i][1] & 0x80)) starts.push_back(i);
            }
            break;
        }
        default: {  // slices lost, alone (8 %) and in bursts of up to 3 (2 %)
            std::vector<Unit> kept;
            int burst = 0;
            for (Unit& u : out) {
                if (is_slice(u)) {
                    if (burst > 0) {
                        --burst;
                        continue;
                    }
                    const uint32_t r = rng() % 100;
                    if (r < 8) continue;
                    if (r < 10) {
                        burst = static_cast<int>(rng() % 3);
                        continue;
                    }
                }
                kept.push_back(std::move(u));
            }
            out = std::move(kept);
        }
    }
    return out;
}

// x264's streams of the fuzz corpus with B pictures others refer to
// (pyramid, CABAC) and with weighted B pictures (CAVLC), more pictures each.
const char* const kLongerBStreams[] = {"b_pyramid_cabac.annexb", "b_weighted_cavlc.annexb"};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kCopiesInTransit = 120;
#else
constexpr uint32_t kCopiesInTransit = 400;
#endif

// Damaged in transit and fed whole, so that pictures decode on the workers
// while the caller goes on: where a picture is concealed from, which slice
// is dropped and which pictures come out in which order are the caller's
// thread's, at every worker count and from run to run.
TEST(DecoderThreads, StreamsDamagedInTransitFedWholeDecodeAlike) {
    auto streams = base_streams();
    for (const char* name : kInterlacedStreams) streams.push_back(corpus_stream(name));
    const size_t longer = streams.size();
    for (const char* name : kLongerBStreams) streams.push_back(corpus_stream(name));
    std::string differing;
    int damaged_pictures = 0;
    for (uint32_t seed = 1; seed <= kCopiesInTransit; ++seed) {
        // Half of the copies of the streams with the most pictures in flight.
        const size_t source = seed % 2 == 0 ? longer + (seed / 2) % 2 : (seed / 2) % longer;
        const std::vector<Unit> units =
            damage_in_transit(streams[source], seed, static_cast<int>((seed / 4) % 4));
        const Decoded one = decode_whole(units, 0);
        for (int status : one.statuses) damaged_pictures += status != 0 ? 1 : 0;
        std::vector<int> runs = compared_worker_counts({1, 2, 4});
        runs.push_back(runs.back());  // the most parallel twice more
        runs.push_back(runs.back());
        for (int workers : runs)
            if (!(decode_whole(units, workers) == one))
                differing += " seed " + std::to_string(seed) + " (stream " +
                             std::to_string(source) + ", " + std::to_string(workers) + " workers);";
    }
    EXPECT_EQ(differing, "");
    EXPECT_GT(damaged_pictures, static_cast<int>(kCopiesInTransit) / 4);
}

// The bit of `u` past `count` Exp-Golomb codes from bit `pos`.
size_t past_ue(const Unit& u, size_t pos, int count) {
    auto bit = [&u](size_t p) { return p / 8 < u.size() ? (u[p / 8] >> (7 - p % 8)) & 1 : 1; };
    for (int k = 0; k < count; ++k) {
        int zeros = 0;
        while (bit(pos) == 0 && zeros < 32) ++zeros, ++pos;
        pos += 1 + static_cast<size_t>(zeros);
    }
    return pos;
}

// The `nth` reference P or B slice that follows a slice nobody refers to
// with the first bit of its 4-bit frame_num flipped: a gap of 8.
std::vector<Unit> frame_num_gap_after_nonref(std::vector<Unit> units, int nth) {
    auto slice_ref = [](const Unit& u, bool ref) {
        return u.size() > 4 && (u[0] & 0x1F) == 1 && ((u[0] & 0x60) != 0) == ref;
    };
    for (size_t i = 1; i < units.size(); ++i) {
        if (!slice_ref(units[i], true) || !slice_ref(units[i - 1], false) || nth-- > 0) continue;
        const size_t at = past_ue(units[i], 8, 3);  // first_mb, slice_type, pps id
        units[i][at / 8] ^= static_cast<uint8_t>(0x80 >> (at % 8));
        return units;
    }
    return {};
}

// A header flip gives the reference picture after a B picture nobody
// refers to a frame_num gap (none allowed): the pictures queued for output
// then are renumbered, and the reference B picture after the gap weighs its
// references by those numbers (implicit weights). Fed whole, the B picture
// before the gap still decodes in its job when the caller's thread would
// choose pictures for output after it: that choice keeps its place in the
// timeline, so which pictures the gap renumbers does not follow the job's pace.
TEST(DecoderThreads, FrameNumGapAfterAPictureInAJobRenumbersAsOnTheCallersThread) {
    const std::vector<Unit> units =
        frame_num_gap_after_nonref(corpus_stream("b_pyramid_weighted_cavlc.annexb"), 1);
    ASSERT_FALSE(units.empty());
    const Decoded one = decode_whole(units, 0);
    ASSERT_GE(one.statuses.size(), 8u);
    EXPECT_NE(std::count(one.statuses.begin(), one.statuses.end(), CODEC_ERR_FRAME_NUM_GAP), 0);
    // The job's pace varies from run to run: a dozen runs each.
    std::string differing;
    for (int round = 0; round < 12; ++round)
        for (int workers : compared_worker_counts({1, 2, 4}))
            if (!(decode_whole(units, workers) == one))
                differing += " round " + std::to_string(round) + " (" + std::to_string(workers) +
                             " workers);";
    EXPECT_EQ(differing, "");
}

// A header flip in the second slice of an MBAFF frame of two slices: its
// first pair cannot form its intra prediction (a neighbour is missing) and
// fails. What the failed macroblock leaves in the picture, which MBAFF
// frames keep unconcealed, was the residual over the prediction buffer's
// last content: the caller's, which differs when the workers reconstructed
// the pictures before.
TEST(DecoderThreads, MbaffPairWithoutItsPredictionDecodesAlike) {
    std::vector<Unit> units = corpus_stream("mbaff_slices.annexb");
    ASSERT_GT(units.size(), 3u);
    units[3][3] ^= 0x40;  // bit 25: first_mb_in_slice and slice_type change
    const Decoded one = decode_whole(units, 0);
    EXPECT_NE(std::count(one.statuses.begin(), one.statuses.end(), MB_ERR_PREDICTION), 0);
    const Decoded fed = decode(units, 0);
    for (int workers : compared_worker_counts({1, 2, 4})) {
        EXPECT_TRUE(decode_whole(units, workers) == one) << workers;
        EXPECT_TRUE(decode(units, workers) == fed) << workers;
    }
}

}  // namespace

namespace {

TEST(DecoderThreads, StreamsFedWholeGiveTheSamePicturesAtEveryWorkerCount) {
    const auto streams = base_streams();
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        const Decoded one = decode_whole(streams[i], 0);
        EXPECT_GE(one.statuses.size(), 4u);
        for (int workers : compared_worker_counts({1, 2, 4}))
            EXPECT_TRUE(decode_whole(streams[i], workers) == one) << workers;
        // With reference pictures parsed ahead.
        for (int workers : compared_worker_counts({2, 4}))
            EXPECT_TRUE(decode_whole(streams[i], workers, ORVH_DEC_THREAD_AHEAD) == one) << workers;
    }
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<Unit> units = damage(streams[seed % streams.size()], seed);
        const Decoded one = decode_whole(units, 0);
        for (int workers : compared_worker_counts({1, 4}))
            ASSERT_TRUE(decode_whole(units, workers) == one) << workers;
        ASSERT_TRUE(decode_whole(units, 4, ORVH_DEC_THREAD_AHEAD) == one) << "parsed ahead";
    }
}

}  // namespace

namespace {

// Without memory to hand a slice to a worker, the slice's picture takes the
// error and the decoder goes on; a decoder opened afterwards decodes as on
// the caller's thread.
TEST(DecoderThreads, SlicesWithoutMemoryForTheirHandOverFailAndDecodingGoesOn) {
    // Without the replacement above nothing can be made to fail.
    const int seen = t_context_allocations;
    delete new (std::nothrow) slice_context;
    if (t_context_allocations == seen) GTEST_SKIP() << "allocations cannot be made to fail here";
    const auto streams = base_streams();
    int refused_in_all = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        g_fail_contexts = true;
        const Decoded starved = decode(streams[i], 4, 0, true);
        g_fail_contexts = false;
        EXPECT_FALSE(starved.results.empty());
        const Decoded one = decode(streams[i], 0);
        EXPECT_TRUE(decode(streams[i], 4) == one);
        if (starved.statuses.size() != one.statuses.size()) continue;
        // Every picture with a slice refused comes out marked.
        int refused = 0;
        for (int r : starved.results) refused += r == DEC_ERR_NO_MEMORY ? 1 : 0;
        refused_in_all += refused;
        int marked = 0;
        for (int st : starved.statuses) marked += st == DEC_ERR_NO_MEMORY ? 1 : 0;
        EXPECT_EQ(refused > 0, marked > 0);
    }
    EXPECT_GT(refused_in_all, 0);
}

}  // namespace

namespace {

// Pictures taller than the ring that carries macroblocks from the parse to
// the reconstruction (sixteen rows): the ring wraps within a slice and the
// parse waits for room; with the one worker busy with a picture nobody
// refers to, the caller takes the reconstruction over. Whole and damaged.
TEST(DecoderThreads, PicturesTallerThanTheHandOverRingDecodeAlike) {
    std::vector<std::vector<Unit>> streams;
    for (bool cabac : {true, false}) {
        orvh_enc_params p = enc_media_pipeline_params(176, 720, 66, 900000, 12);
        p.profile_idc = cabac ? 100 : 66;
        p.error_resilience_enable = 0;
        p.sym_mode = cabac ? 1 : 0;
        p.gop_bframes = cabac ? 2 : 0;
        p.me_max_refs = 2;
        streams.push_back(encode(p, 9));
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(streams[i].size(), 4u);
        const Decoded one = decode(streams[i], 0);
        EXPECT_GE(one.statuses.size(), 4u);
        for (int status : one.statuses) EXPECT_EQ(status, 0);
        const Decoded whole = decode_whole(streams[i], 0);
        for (int workers : compared_worker_counts({1, 2, 4})) {
            EXPECT_TRUE(decode(streams[i], workers) == one) << workers;
            EXPECT_TRUE(decode_whole(streams[i], workers) == whole) << workers;
        }
    }
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<Unit> units = damage(streams[seed % streams.size()], seed);
        const Decoded one = decode(units, 0);
        for (int workers : compared_worker_counts({1, 2, 4}))
            ASSERT_TRUE(decode(units, workers) == one) << workers;
    }
}

}  // namespace

namespace {

// Pictures others refer to, in several slices each (Baseline, whose slices
// may come in any order, Main in CAVLC and CABAC; deblocked across slice
// edges or only within slices), the way sliced encoders send them: whole,
// unit by unit, with deblocking turned off by the settings, with the first,
// a middle or the last slice of a picture damaged, and with a slice that
// runs into the next one's macroblocks. Held slices are deblocked on the
// workers unless damaged.
TEST(DecoderThreads, ReferencePicturesOfSeveralSlicesDecodeAlike) {
    struct Case {
        int profile;
        bool cabac;
        int deblock_disable;  // 0: across slice edges; 2: within slices only
    };
    const Case cases[] = {{66, false, 0}, {66, false, 2}, {77, false, 0},
                          {77, false, 2}, {77, true, 0},  {77, true, 2}};
    int damaged_pictures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "profile " << c.profile << " cabac " << c.cabac
                                        << " deblock_disable " << c.deblock_disable);
        orvh_enc_params p = enc_media_pipeline_params(352, 288, c.profile, 900000, 12);
        p.profile_idc = c.profile;
        p.error_resilience_enable = 0;
        p.sym_mode = c.cabac ? 1 : 0;
        p.gop_bframes = 0;
        p.me_max_refs = 2;
        p.slice_mode = 3;
        p.slice_param = 6;
        p.deblock_flag = 1;
        p.deblock_disable = c.deblock_disable;
        const std::vector<Unit> units = encode(p, 8);
        // The parameter sets, then six slices a picture.
        ASSERT_EQ(units.size(), 2u + 8 * 6);
        const Decoded one = decode(units, 0);
        EXPECT_GE(one.statuses.size(), 6u);
        for (int status : one.statuses) EXPECT_EQ(status, 0);
        const Decoded whole = decode_whole(units, 0);
        for (int workers : compared_worker_counts({1, 2, 4})) {
            EXPECT_TRUE(decode(units, workers) == one) << workers;
            dec_worker_counts counts{};
            EXPECT_TRUE(decode_whole(units, workers, 0, &counts) == whole) << workers;
            // Side by side, but Baseline's (slices in any order) on the caller.
            EXPECT_EQ(counts.held_slices, c.profile == 66 ? 0 : 8 * 6) << workers;
            EXPECT_EQ(counts.chained_slices, counts.held_slices) << workers;
        }
        // The settings leave pictures others refer to unfiltered, or those
        // nobody refers to.
        for (uint32_t flags : {0x100u, 0x200u}) {
            const Decoded plain = decode_whole(units, 0, flags);
            for (int workers : compared_worker_counts({1, 2, 4}))
                EXPECT_TRUE(decode_whole(units, workers, flags) == plain)
                    << workers << " flags " << flags;
        }
        // Bits flipped in the second half of the first, a middle or the last
        // slice of the seventh picture.
        for (int slice : {0, 3, 5}) {
            std::vector<Unit> damaged = units;
            Unit& u = damaged[2 + 6 * 6 + slice];
            ASSERT_GT(u.size(), 8u);
            for (size_t i = u.size() / 2; i < u.size(); i += 3) u[i] ^= 0x5a;
            const Decoded hit = decode(damaged, 0);
            for (int status : hit.statuses) damaged_pictures += status != 0 ? 1 : 0;
            for (int workers : compared_worker_counts({1, 2, 4})) {
                EXPECT_TRUE(decode(damaged, workers) == hit) << workers << " slice " << slice;
                EXPECT_TRUE(decode_whole(damaged, workers) == decode_whole(damaged, 0))
                    << workers << " slice " << slice;
            }
        }
        // The seventh picture in three slices, with a slice of another
        // encoding of it after the second: the second runs into the
        // stranger's macroblocks (its bound), and it, the stranger and the
        // third decode again in order. A stranger of a six-slice encoding
        // ends before the third; one of a two-slice encoding runs to the
        // picture's end and completes it, so the third is dispatched again
        // and starts a picture of its own.
        p.slice_param = 3;
        const std::vector<Unit> in_three = encode(p, 8);
        ASSERT_EQ(in_three.size(), 2u + 8 * 3);
        p.slice_param = 2;
        const std::vector<Unit> in_two = encode(p, 8);
        ASSERT_EQ(in_two.size(), 2u + 8 * 2);
        struct Stranger {
            const Unit* unit;
            int replayed;
        };
        const size_t second = 2 + 6 * 3 + 1;
        const int from = first_mb_of(in_three[second]), to = first_mb_of(in_three[second + 1]);
        Stranger strangers[] = {{nullptr, 0}, {&in_two[2 + 6 * 2 + 1], 1}};
        for (int slice = 0; slice < 6; ++slice) {
            const Unit& u = units[2 + 6 * 6 + slice];
            if (first_mb_of(u) > from && first_mb_of(u) < to) strangers[0].unit = &u;
        }
        ASSERT_NE(strangers[0].unit, nullptr);
        ASSERT_GT(first_mb_of(*strangers[1].unit), from);
        ASSERT_LT(first_mb_of(*strangers[1].unit), to);
        for (const Stranger& stranger : strangers) {
            SCOPED_TRACE(testing::Message() << "replayed " << stranger.replayed);
            std::vector<Unit> spliced = in_three;
            spliced.insert(spliced.begin() + second + 1, *stranger.unit);
            const Decoded overrun = decode(spliced, 0);
            for (int workers : compared_worker_counts({1, 2, 4})) {
                EXPECT_TRUE(decode(spliced, workers) == overrun) << workers;
                dec_worker_counts counts{};
                EXPECT_TRUE(decode_whole(spliced, workers, 0, &counts) == decode_whole(spliced, 0))
                    << workers;
                if (c.profile == 66) continue;
                EXPECT_EQ(counts.replayed_slices, stranger.replayed) << workers;
                if (stranger.replayed > 0) continue;
                // Every slice but the second, the stranger and the third of
                // that picture: the chain stops at the one that ran over.
                EXPECT_EQ(counts.held_slices, 8 * 3 + 1) << workers;
                EXPECT_EQ(counts.chained_slices, 8 * 3 + 1 - 3) << workers;
            }
        }
    }
    EXPECT_GT(damaged_pictures, 0);
}

}  // namespace

namespace {

// B pictures nobody refers to, in three slices each after pictures in
// three slices: their slices go side by side like the others', not to a
// job parsing them in turn; in one slice each they go to jobs. Either way
// the pictures come out as without workers.
TEST(DecoderThreads, PicturesNobodyRefersToInSeveralSlicesDecodeSideBySide) {
    for (bool cabac : {true, false}) {
        SCOPED_TRACE(testing::Message() << "cabac " << cabac);
        orvh_enc_params p = sliced_b_pictures(cabac);
        const std::vector<Unit> sliced = encode(p, 10);
        ASSERT_EQ(sliced.size(), 2u + 10 * 3);
        p.slice_mode = 0;
        const std::vector<Unit> whole_pictures = encode(p, 10);
        ASSERT_EQ(whole_pictures.size(), 2u + 10);
        const Decoded sliced_alone = decode_whole(sliced, 0);
        const Decoded whole_alone = decode_whole(whole_pictures, 0);
        for (int workers : compared_worker_counts({1, 2, 4})) {
            dec_worker_counts counts{};
            EXPECT_TRUE(decode_whole(sliced, workers, 0, &counts) == sliced_alone) << workers;
            EXPECT_EQ(counts.held_slices, 10 * 3) << workers;
            EXPECT_EQ(counts.job_slices, 0) << workers;
            counts = {};
            EXPECT_TRUE(decode_whole(whole_pictures, workers, 0, &counts) == whole_alone)
                << workers;
            EXPECT_GT(counts.job_slices, 0) << workers;
        }
    }
}

}  // namespace

namespace {

// Streams of reference pictures only, fed whole, with ORVH_DEC_THREAD_AHEAD:
// while the caller decodes a picture, the next one's first slice is parsed
// ahead on a worker and taken
// when everything it assumed holds. Several references (CABAC and CAVLC, one
// slice a picture and several), whole and with a picture's first slice lost
// (with one slice a picture, a reference picture), sent twice, cut short or
// with bits flipped.
TEST(DecoderThreads, ReferencePicturesParsedAheadDecodeAlike) {
    struct Case {
        bool cabac;
        int slices;  // macroblock rows a slice (0: one slice a picture)
    };
    const Case cases[] = {{true, 0}, {false, 0}, {true, 6}};
    int damaged_pictures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cabac " << c.cabac << " slices " << c.slices);
        orvh_enc_params p = enc_media_pipeline_params(352, 288, 66, 900000, 30);
        p.profile_idc = c.cabac ? 100 : 66;
        p.error_resilience_enable = 0;
        p.sym_mode = c.cabac ? 1 : 0;
        p.gop_bframes = 0;
        p.me_max_refs = 4;
        if (c.slices > 0) {
            p.slice_mode = 3;
            p.slice_param = c.slices;
        }
        const std::vector<Unit> units = encode(p, 10);
        ASSERT_GT(units.size(), 10u);
        const Decoded whole = decode_whole(units, 0);
        EXPECT_EQ(whole.statuses.size(), 10u);
        for (int status : whole.statuses) EXPECT_EQ(status, 0);
        for (int workers : compared_worker_counts({1, 2, 4})) {
            dec_worker_counts counts{};
            EXPECT_TRUE(decode_whole(units, workers, ORVH_DEC_THREAD_AHEAD, &counts) == whole)
                << workers;
            if (c.slices > 0) continue;
            // One slice a picture: from the second picture on, parsed here with
            // a worker behind, and from two workers on, parsed ahead.
            EXPECT_GE(counts.ring_slices, 9) << workers;
            if (workers >= 2) {
                EXPECT_GT(counts.ahead_slices, 0) << workers;
            }
        }
        // Damage to the first slice of the fourth or the seventh picture (the
        // parameter sets come first).
        for (int kind = 0; kind < 8; ++kind) {
            SCOPED_TRACE(testing::Message() << "kind " << kind);
            const size_t i = 2 + (kind < 4 ? 3 : 6) * ((units.size() - 2) / 10);
            std::vector<Unit> damaged = units;
            Unit& u = damaged[i];
            switch (kind % 4) {
                case 0:  // lost (with one slice a picture: the reference picture)
                    damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                case 1:  // sent twice
                    damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(i), u);
                    break;
                case 2:  // cut short
                    u.resize(u.size() / 3);
                    break;
                default:  // bits flipped in its second half
                    for (size_t k = u.size() / 2; k < u.size(); k += 5) u[k] ^= 0x24;
                    break;
            }
            const Decoded one = decode_whole(damaged, 0);
            for (int status : one.statuses) damaged_pictures += status != 0 ? 1 : 0;
            for (int workers : compared_worker_counts({2, 4}))
                ASSERT_TRUE(decode_whole(damaged, workers, ORVH_DEC_THREAD_AHEAD) == one)
                    << workers;
        }
    }
    EXPECT_GT(damaged_pictures, 10);
}

}  // namespace

namespace {

// A copy of `units` in which the last slice of the first picture nobody
// refers to is cut off halfway, and the SPS is sent again right after it
// with only its level changed: the picture is still open when the new
// record replaces the one it was decoded with.
std::vector<Unit> level_changed_in_open_picture(std::vector<Unit> units) {
    for (size_t i = 2; i + 1 < units.size(); ++i) {
        const Unit& u = units[i];
        if (u.size() < 16 || (u[0] & 0x60) != 0 || (u[0] & 0x1F) != 1 || first_mb_of(u) == 0 ||
            first_mb_of(units[i + 1]) != 0)
            continue;
        Unit sps = units[0];
        sps[3] = static_cast<uint8_t>(sps[3] + 1);  // level_idc
        units[i].resize(u.size() / 2);
        units.insert(units.begin() + static_cast<std::ptrdiff_t>(i) + 1, sps);
        return units;
    }
    ADD_FAILURE() << "no picture nobody refers to";
    return units;
}

TEST(DecoderThreads, SpsReplacedWhileAPictureIsOpenDecodesAlike) {
    for (bool cabac : {true, false}) {
        SCOPED_TRACE(cabac);
        const std::vector<Unit> stream = encode(sliced_b_pictures(cabac), 10);
        ASSERT_EQ(stream[0][0] & 0x1F, 7);
        const std::vector<Unit> units = level_changed_in_open_picture(stream);
        const Decoded one = decode(units, 0);
        const Decoded whole = decode_whole(units, 0);
        EXPECT_GE(one.statuses.size(), 4u);
        for (int workers : compared_worker_counts({1, 2, 4})) {
            EXPECT_TRUE(decode(units, workers) == one) << workers;
            EXPECT_TRUE(decode_whole(units, workers) == whole) << workers;
        }
    }
}

}  // namespace

namespace {

// A long stream of reference pictures of one slice each: the caller parses
// the first of a slice type with a worker reconstructing behind it and alone
// in turns, and after that whichever way has been faster, trying the other
// again now and then. Pictures come out alike whichever way each slice took,
// whole and with a slice damaged late in the stream, where either may be in
// use.
TEST(DecoderThreads, SlicesSplitOrNotDecodeAlike) {
    for (bool cabac : {true, false}) {
        SCOPED_TRACE(testing::Message() << "cabac " << cabac);
        orvh_enc_params p = enc_media_pipeline_params(176, 144, 66, 400000, 1000);
        p.profile_idc = cabac ? 100 : 66;
        p.sym_mode = cabac ? 1 : 0;
        p.error_resilience_enable = 0;
        p.gop_bframes = 0;
        p.me_max_refs = 2;
        constexpr int kPictures = 60;
        const std::vector<Unit> units = encode(p, kPictures);
        ASSERT_EQ(units.size(), 2u + kPictures);
        const Decoded one = decode(units, 0);
        const Decoded whole = decode_whole(units, 0);
        EXPECT_EQ(whole.statuses.size(), size_t{kPictures});
        for (int workers : compared_worker_counts({1, 2, 4})) {
            EXPECT_TRUE(decode(units, workers) == one) << workers;
            dec_worker_counts counts{};
            EXPECT_TRUE(decode_whole(units, workers, 0, &counts) == whole) << workers;
            // The trials of the P slices take each way at least twice, in
            // turns, two slices at a time.
            EXPECT_GE(counts.ring_slices, 2) << workers;
            EXPECT_LE(counts.ring_slices, kPictures - 4) << workers;
        }
        for (int picture : {30, 45, 57}) {
            std::vector<Unit> damaged = units;
            Unit& u = damaged[2 + picture];
            for (size_t k = u.size() / 2; k < u.size(); k += 3) u[k] ^= 0x5a;
            const Decoded hit = decode(damaged, 0);
            for (int workers : compared_worker_counts({1, 2, 4})) {
                EXPECT_TRUE(decode(damaged, workers) == hit) << workers << " picture " << picture;
                EXPECT_TRUE(decode_whole(damaged, workers) == decode_whole(damaged, 0))
                    << workers << " picture " << picture;
            }
        }
    }
}

}  // namespace
