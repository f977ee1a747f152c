// The two block-motion search algorithms: a predictive search from the
// block's previous vector and its searched neighbours with a refinement of
// costly blocks ("Original NBMA(one pass)"), and an exhaustive search of a
// square range ("Full Search"). Candidate order decides every tie, since the
// evaluator keeps only strictly better candidates.
#include <algorithm>
#include <vector>

#include "video_codec/encoder/block_motion.h"

namespace vcodec {

namespace {

struct mv {
    int32_t x = 0, y = 0;
    bool operator==(const mv&) const = default;
};

inline int32_t median3(int32_t a, int32_t b, int32_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

mv entry_mv(const bm_entry* e) { return {e->mvx, e->mvy}; }

// Walks the block range in raster order with the neighbour bookkeeping both
// algorithms share, calling search_block for each block after its set-up.
template <typename Search>
void for_each_block(block_motion_field* o, Search search_block) {
    // Index c + 1 holds the latest vector of block column c; index 0 and the
    // ones past the last column stay zero. Sized from the columns.
    std::vector<mv> line(size_t(std::max(o->blocks_across, 0)) + 2);
    mv held_above_left;  // the vector above the previous block, before it was overwritten
    for (int32_t r = o->first_row; r < o->end_row; ++r) {
        const int32_t y = r << o->log2_block_height;
        o->window_y_low = std::max(o->y_min, y - o->search_range);
        o->window_y_high = std::min(o->y_max, y + o->search_range);
        for (int32_t c = o->first_column; c < o->end_column; ++c) {
            const int32_t x = c << o->log2_block_width;
            o->block_x = int16_t(x);
            o->block_y = int16_t(y);
            o->window_x_low = std::max(o->x_min, x - o->search_range);
            o->window_x_high = std::min(o->x_max, x + o->search_range);
            o->current = &o->rows[r][c];
            const mv left = line[size_t(c)];
            const mv above = line[size_t(c) + 1];
            const mv above_right = line[size_t(c) + 2];
            const mv above_left = held_above_left;
            o->pred_x = int16_t(median3(left.x, above.x, above_right.x));
            o->pred_y = int16_t(median3(left.y, above.y, above_right.y));
            search_block(o, above_left, left, above, above_right);
            held_above_left = above;
            line[size_t(c) + 1] = entry_mv(o->current);
        }
    }
}

// Evaluates b + d repeatedly while it improves, then the two perpendicular
// moves; a perpendicular improvement becomes the new direction.
void nbma_refine(block_motion_field* o, int32_t step) {
    bm_entry* e = o->current;
    while (step != 0) {
        const mv q = entry_mv(e);
        o->evaluate(o, q.x - step, q.y);
        o->evaluate(o, q.x + step, q.y);
        o->evaluate(o, q.x, q.y + step);
        o->evaluate(o, q.x, q.y - step);
        if (entry_mv(e) != q) {
            mv d{e->mvx - q.x, e->mvy - q.y};
            for (;;) {
                const mv b = entry_mv(e);
                const int32_t cost = e->cost;
                o->evaluate(o, b.x + d.x, b.y + d.y);
                if (e->cost < cost) continue;
                o->evaluate(o, b.x - d.y, b.y + d.x);
                o->evaluate(o, b.x + d.y, b.y - d.x);
                if (e->cost >= cost) break;
                d = mv{e->mvx - b.x, e->mvy - b.y};
            }
        }
        step >>= 1;
    }
}

}  // namespace

void bm_nbma_search(block_motion_field* o) {
    for_each_block(o, [](block_motion_field* o, mv above_left, mv left, mv above, mv above_right) {
        bm_entry* e = o->current;
        const mv previous = entry_mv(e);
        const mv candidates[] = {previous, above_left, left, above, above_right};
        mv tried[6];
        int count = 0;
        tried[count++] = mv{};
        o->evaluate(o, 0, 0);
        for (const mv& v : candidates) {
            if (std::find(tried, tried + count, v) != tried + count) continue;
            tried[count++] = v;
            o->evaluate(o, v.x, v.y);
        }
        const int32_t t = o->refine_threshold;
        if (e->cost <= t) return;
        int32_t step = entry_mv(e) == previous ? o->refine_step : 2;
        if (e->cost < 3 * t) {
            step = (step + 1) / 2;
            if (e->cost < 2 * t) step = (step + 1) / 2;
        }
        nbma_refine(o, step);
    });
}

void bm_full_search(block_motion_field* o) {
    for_each_block(o, [](block_motion_field* o, mv, mv, mv, mv) {
        o->evaluate(o, 0, 0);
        for (int32_t k = 1; k <= o->refine_step; ++k) {
            for (int32_t x = k; x > -k; --x) o->evaluate(o, x, k);   // bottom edge, leftwards
            for (int32_t y = k; y > -k; --y) o->evaluate(o, -k, y);  // left edge, upwards
            for (int32_t x = -k; x < k; ++x) o->evaluate(o, x, -k);  // top edge, rightwards
            for (int32_t y = -k; y < k; ++y) o->evaluate(o, k, y);   // right edge, downwards
        }
    });
}

}  // namespace vcodec
