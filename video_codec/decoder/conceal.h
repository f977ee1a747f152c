// Error concealment of lost macroblocks from the content the decoder still
// has: earlier pictures (the history map) or the samples around a hole.
#pragma once

#include <cstdint>
#include <vector>

#include "video_codec/common/codec_types.h"

// Per-size concealment state. Entry (x, y) of `good_map` names the picture
// holding the latest good content of macroblock position (x, y), or null.
struct conceal_state {
    int32_t mb_cols = 0;
    int32_t mb_rows = 0;
    std::vector<codec_picture*> good_map;  // raster order
    // Interpolation accumulators and steps, one per luma column.
    std::vector<int32_t> line_acc;
    std::vector<int32_t> line_step;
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
// position weights of a macroblock; needs a usable side in each direction.
void interp_mb_2d(conceal_state* state, codec_picture* pic, int x, int y, bool left_ok, bool top_ok,
                  bool right_ok, bool bottom_ok);

// Weight of the vertical interpolation, out of 64, at (row, column).
extern const uint8_t interp_weights_luma[16][16];
extern const uint8_t interp_weights_chroma[8][8];

// ---- Concealment from history (the copying method) ----

// Copies the macroblock rectangle (x0, y0) .. (x1 + 15, y1 + 15), luma
// samples, with its chroma from src to dst. Returns 1 when something was copied.
int copy_mb_rect(codec_picture* dst, const codec_picture* src, int x0, int y0, int x1, int y1);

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

struct codec_context;
// Hooks of the decoder (settings flag 0x8). Conceals the open picture; false
// when it cannot (no usable state or an unsupported picture structure), so
// the caller falls back to the simple concealment.
bool conceal_open_picture(codec_context* codec);
// Records the picture just completed as the source of the next concealment.
void conceal_note_picture_done(codec_context* codec, codec_picture* pic);
void conceal_state_free(codec_context* codec);
