// Slice group maps (flexible macroblock ordering, H.264 clause 8.2.2). The map
// is kept as links: for every map unit the next unit of the same slice group in
// raster order, 0 after the last one (unit 0 always starts its group, so 0 is
// never a real successor).
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

enum { FMO_MAX_GROUPS = 8 };

// Scratch area: one group byte per map unit, and the PPS whose links were
// prepared last.
struct fmo_work {
    int32_t unit_count;
    uint8_t* groups;
    const pps_record* prepared;
};

// 0, or -1 when the buffer cannot be allocated. Replaces an existing buffer.
int fmo_alloc_work(fmo_work* work, int32_t unit_count);
void fmo_work_free(fmo_work* work);

// Links from group bytes: entry i = next unit of group g[i], 0 for the last.
void fmo_link_map(int32_t n, const uint8_t* groups, uint16_t* links);

// Checks the map parameters of a PPS against the picture of an SPS: run
// lengths above 0, rectangles inside the picture with top_left not right of or
// below bottom_right, at most eight groups, an explicit map of the picture's
// size. 0 or DEC_ERR_SLICE_GROUPS.
int fmo_check_params(const sps_record* sps, const pps_record* pps);

// Group builders for types 0, 1, 2 (fill work->groups, then link into
// pps->slice_group_links, which must hold work->unit_count entries).
void fmo_map_interleaved(fmo_work* work, pps_record* pps);
void fmo_map_dispersed(fmo_work* work, const sps_record* sps, pps_record* pps);
void fmo_map_foreground(fmo_work* work, const sps_record* sps, pps_record* pps);
// Types 3, 5 and 4 for a slice_group_change_cycle.
void fmo_map_box_out(fmo_work* work, const sps_record* sps, pps_record* pps, int32_t cycle);
void fmo_links_wipe(fmo_work* work, const sps_record* sps, pps_record* pps, int32_t cycle);
void fmo_links_raster(fmo_work* work, pps_record* pps, int32_t cycle);

// Types 0..2 now (the links must exist). 0, or DEC_ERR_SLICE_GROUPS when the
// parameters do not fit the work area.
int fmo_build_static(fmo_work* work, const sps_record* sps, pps_record* pps);
// Steps 1 and 2 of the picture preparation: work buffer, links of a PPS used
// for the first time. 0, DEC_ERR_NO_MEMORY or DEC_ERR_SLICE_GROUPS.
int fmo_build_map(fmo_work* work, const sps_record* sps, pps_record* pps);
// Picture start: fmo_build_map, then types 3..5 for the header's
// slice_group_change_cycle when it changed. Same results.
int fmo_prepare_picture(fmo_work* work, const sps_record* sps, pps_record* pps,
                        const slice_header* header);

}  // namespace vcodec
