// Error concealment of lost macroblocks from the content the decoder still
// has: earlier pictures (the history map) or the samples around a hole.
#pragma once

#include <cstdint>
#include <vector>

#include "video_codec/common/codec_types.h"

namespace vcodec {

// Per-size concealment state. Entry (x, y) of `good_map` names the picture
// holding the latest good content of macroblock position (x, y), or null.
struct conceal_state {
    int32_t mb_cols = 0;
    int32_t mb_rows = 0;
    std::vector<codec_picture*> good_map;  // raster order
    // Interpolation accumulators and steps, one per luma column.
    std::vector<int32_t> line_acc;
    std::vector<int32_t> line_step;
    // Motion concealment of P pictures, one entry per macroblock column: the
    // edge vectors above and below a hole (quarter samples), their smoothed
    // forms and how many macroblock rows each reaches into the hole.
    std::vector<packed_mv> top_mv;
    std::vector<packed_mv> bottom_mv;
    std::vector<packed_mv> smooth_mv;
    std::vector<uint8_t> top_reach;
    std::vector<uint8_t> bottom_reach;
    codec_picture* last_picture = nullptr;

    codec_picture*& entry(int x_mb, int y_mb) {
        return good_map[static_cast<size_t>(y_mb * mb_cols + x_mb)];
    }
};

// A state for pictures of width x height luma samples (multiples of 16),
// every map entry empty.
void conceal_state_init(conceal_state* state, int width, int height);

// Spatial concealment. Rectangles are in luma samples (macroblock aligned);
// the *_ok flags say whether the samples just outside a side may be read.
void conceal_rect(conceal_state* state, codec_picture* pic, int x, int y, int w, int h,
                  bool left_ok, bool top_ok, bool right_ok, bool bottom_ok);

// Conceals, column by column from the left, the topmost run of positions
// without content inside the band (x, y, w, h) and marks them as belonging to
// `pic`. Reports in out_x / out_y (luma) the leftmost column and top row from
// which positions without content may remain. Returns the number of
// macroblocks concealed.
int conceal_band(conceal_state* state, codec_picture* pic, int x, int y, int w, int h, int* out_x,
                 int* out_y, bool left, bool top, bool right, bool bottom);

// Two-direction interpolation of the 16x16 macroblock at (x, y) with the
// position weights of a macroblock. Without a usable side in each direction
// it leaves the work to conceal_rect; a position outside the picture is
// ignored.
void interp_mb_2d(conceal_state* state, codec_picture* pic, int x, int y, bool left_ok, bool top_ok,
                  bool right_ok, bool bottom_ok);

// Weight of the vertical interpolation, out of 64, at (row, column).
extern const uint8_t interp_weights_luma[16][16];
extern const uint8_t interp_weights_chroma[8][8];

// ---- Concealment from history (the copying method) ----

// Copies the macroblock rectangle (x0, y0) .. (x1 + 15, y1 + 15), luma
// samples, with its chroma from src to dst. Returns 1 when something was
// copied; 0 for an empty rectangle, src missing or dst itself, or a rectangle
// outside either picture.
int copy_mb_rect(codec_picture* dst, const codec_picture* src, int x0, int y0, int x1, int y1);

// Gives a lost macroblock the record of what it now holds: an intra
// macroblock, or an inter one moved by `mv` from the first list-0 reference,
// without residual, at the deblocking QP `qp`.
void mark_as_concealed(mb_info* mb, int qp, bool intra, packed_mv mv = 0);

// Conceals the raster range of macroblocks first_mb .. last_mb (addresses) of
// `pic`: positions whose map entry names a picture are copied from it, the
// rest are interpolated from their surroundings. With `move` the copied
// entries become `pic`; with `count` a single interpolated one does.
void conceal_region(conceal_state* state, codec_picture* pic, int first_mb, int last_mb, bool near,
                    bool far, bool move, bool count);

// The copying method over a whole picture: decoded macroblocks (slice_num 0
// or more) are recorded in the map, lost ones take their content from
// `source` (the picture completed last, or null) and, where there is none,
// from their surroundings. Lost macroblocks become intra and take the slice
// number of the macroblock before them, and the deblocking QP `qp` (that of
// the last slice). Returns the number of regions.
int conceal_picture_from_history(conceal_state* state, codec_picture* pic, mb_info* mbs,
                                 const codec_picture* source, int qp);

// ---- Motion concealment of P pictures ----

// How many macroblock rows an edge vector reaches into a hole: the larger
// the motion (|x| + |y|, quarter samples), the shorter the reach.
int edge_reach(packed_mv mv);

// A rectangle of a lost run, luma samples.
struct conceal_area {
    int x, y, w, h;
};
// Cuts the lost raster run from the macroblock at (xs, ys) to the one at
// (xe, ye) (luma samples) of a picture `width` wide into at most three
// rectangles, in the order they are concealed; some may have height 0.
// Returns how many were written.
int p_run_areas(int width, int xs, int ys, int xe, int ye, conceal_area out[3]);

// Rows of a column of `rows` macroblocks that the upper and the lower edge
// vectors govern, from their reaches; the rows between are copied unmoved.
void edge_rows(int top_reach, int bottom_reach, int rows, int* top_rows, int* bottom_rows);

// Fills top_mv / bottom_mv and top_reach / bottom_reach of the columns of
// the rectangle (x, y, w, h) from the macroblocks just above and below it
// that were decoded in `pic` (their map entry names it).
void estimate_edge_motion(conceal_state* state, const codec_picture* pic, const mb_info* mbs,
                          bool upper, bool lower, int x, int y, int w, int h);
// Predicts every column of the rectangle from `src` with the edge vectors and
// reaches of the state; the macroblock records take the vectors used.
void apply_edge_motion(conceal_state* state, codec_picture* pic, const codec_picture* src,
                       mb_info* mbs, int qp, int x, int y, int w, int h);

// Conceals every lost macroblock (negative slice_num) of the P picture `pic`
// by motion compensation from `source` with motion continued from the edges
// of each hole; every map entry then names `pic`. Lost macroblocks become
// inter ones with the vector used, at QP `qp`; their slice numbers are left
// to the caller. Returns the number of macroblocks concealed.
int conceal_p_picture(conceal_state* state, codec_picture* pic, mb_info* mbs,
                      const codec_picture* source, int qp);

// ---- Concealment under dispersed slice groups ----

struct mb_motion_estimate {
    packed_mv mv;  // quarter samples
    bool usable;   // the neighbours agree well enough to move by it
};
// The motion of the macroblock at raster `index` of a cols x rows picture,
// estimated from its decoded neighbours (slice_num 0 or more) that are
// inter: their vectors next to it, a skipped neighbour's where skips
// dominate, else the one nearest the neighbours' mean.
mb_motion_estimate estimate_mb_motion(const mb_info* mbs, int cols, int rows, int index);

// Conceals every lost run of one or two macroblocks within a row of `pic`,
// as a lost group of dispersed slice groups leaves them: from `source` moved
// by the neighbours' motion (no motion in an I picture) where the map holds
// earlier content of the position, else from the neighbours' samples. The
// handled macroblocks become intra with the slice number of the decoded
// macroblock before them and the QP `qp`; longer runs keep slice_num -1.
// Returns how many lost macroblocks are left.
int conceal_dispersed(conceal_state* state, codec_picture* pic, mb_info* mbs,
                      const codec_picture* source, bool i_picture, int qp);

// The stream's own encoder announced error resilience (its identification
// SEI): such streams are concealed by copying, not by motion.
bool error_resilient_stream(const encoder_info& info);

// Every lost macroblock of `mbs` takes the slice number of the macroblock
// before it (the first one 0), so the deblocking can run over the picture.
void fill_slice_numbers(mb_info* mbs, int count);

struct codec_context;
// Hooks of the decoder (settings flag 0x8). Conceals the open picture; false
// when it cannot (no usable state or an unsupported picture structure), so
// the caller falls back to the simple concealment.
bool conceal_open_picture(codec_context* codec);
// Records the picture just completed as the source of the next concealment.
void conceal_note_picture_done(codec_context* codec, codec_picture* pic);
void conceal_state_free(codec_context* codec);

}  // namespace vcodec
