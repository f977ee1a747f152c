#include "video_codec/decoder/fmo.h"

#include <cstdlib>
#include <cstring>

#include "video_codec/decoder/status.h"

namespace vcodec {

namespace {

int32_t map_units(const sps_record* sps) {
    return int32_t{sps->pic_width_in_mbs} * sps->pic_height_in_map_units;
}

// Entry i = i + 1, the last 0: every unit in one group.
void links_raster_chain(int32_t n, uint16_t* links) {
    for (int32_t i = 0; i + 1 < n; ++i) links[i] = static_cast<uint16_t>(i + 1);
    if (n > 0) links[n - 1] = 0;
}

// mapUnitsInSliceGroup0 and sizeOfUpperLeftGroup of types 3..5 (8.2.2.4-6).
int32_t units_in_group0(const pps_record* pps, int32_t cycle, int32_t n) {
    int64_t units = int64_t{cycle} * pps->slice_group_change_rate;
    return units < n ? static_cast<int32_t>(units) : n;
}

int32_t upper_left_size(const pps_record* pps, int32_t cycle, int32_t n) {
    int32_t g0 = units_in_group0(pps, cycle, n);
    return pps->slice_group_change_direction_flag ? n - g0 : g0;
}

bool links_fit(const fmo_work* work, const pps_record* pps) {
    return work->groups != nullptr && pps->slice_group_links != nullptr &&
           pps->slice_group_link_count == work->unit_count;
}

}  // namespace

int fmo_alloc_work(fmo_work* work, int32_t unit_count) {
    std::free(work->groups);
    work->groups = nullptr;
    work->unit_count = 0;
    work->prepared = nullptr;
    if (unit_count <= 0 || unit_count > 65536) return -1;
    work->groups = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(unit_count), 1));
    if (work->groups == nullptr) return -1;
    work->unit_count = unit_count;
    return 0;
}

void fmo_work_free(fmo_work* work) {
    std::free(work->groups);
    work->groups = nullptr;
    work->unit_count = 0;
    work->prepared = nullptr;
}

void fmo_link_map(int32_t n, const uint8_t* groups, uint16_t* links) {
    if (n <= 0) return;
    int32_t last[FMO_MAX_GROUPS];
    for (int32_t& l : last) l = n - 1;
    for (int32_t i = 0; i < n; ++i) {
        const int g = groups[i] & (FMO_MAX_GROUPS - 1);
        links[last[g]] = static_cast<uint16_t>(i);
        last[g] = i;
    }
    links[n - 1] = 0;
    for (int32_t l : last) links[l] = 0;
}

int fmo_check_params(const sps_record* sps, const pps_record* pps) {
    const int groups = pps->num_slice_groups;
    if (groups <= 1) return 0;
    if (groups > FMO_MAX_GROUPS) return DEC_ERR_SLICE_GROUPS;
    const int32_t n = map_units(sps);
    const int32_t width = sps->pic_width_in_mbs;
    switch (pps->slice_group_map_type) {
        case 0:
            for (int g = 0; g < groups; ++g)
                if (pps->run_length[g] == 0) return DEC_ERR_SLICE_GROUPS;
            break;
        case 2:
            for (int g = 0; g < groups - 1; ++g) {
                const int32_t tl = pps->top_left[g], br = pps->bottom_right[g];
                if (tl > br || br >= n || tl % width > br % width) return DEC_ERR_SLICE_GROUPS;
            }
            break;
        case 3:
        case 4:
        case 5:
            if (pps->slice_group_change_rate <= 0 || pps->slice_group_change_rate > n)
                return DEC_ERR_SLICE_GROUPS;
            break;
        case 6:
            if (pps->slice_group_link_count != n) return DEC_ERR_SLICE_GROUPS;
            break;
        default:
            break;
    }
    return 0;
}

void fmo_map_interleaved(fmo_work* work, pps_record* pps) {
    const int32_t n = work->unit_count;
    const int groups = pps->num_slice_groups;
    int32_t i = 0;
    while (i < n) {
        for (int g = 0; g < groups && i < n; ++g) {
            const int32_t run = pps->run_length[g] > 0 ? pps->run_length[g] : 1;
            for (int32_t j = 0; j < run && i < n; ++j) work->groups[i++] = static_cast<uint8_t>(g);
        }
    }
    fmo_link_map(n, work->groups, pps->slice_group_links);
}

void fmo_map_dispersed(fmo_work* work, const sps_record* sps, pps_record* pps) {
    const int32_t n = work->unit_count;
    const int32_t width = sps->pic_width_in_mbs;
    const int32_t groups = pps->num_slice_groups;
    for (int32_t i = 0; i < n; ++i)
        work->groups[i] = static_cast<uint8_t>(((i % width) + ((i / width) * groups) / 2) % groups);
    fmo_link_map(n, work->groups, pps->slice_group_links);
}

void fmo_map_foreground(fmo_work* work, const sps_record* sps, pps_record* pps) {
    const int32_t n = work->unit_count;
    const int32_t width = sps->pic_width_in_mbs;
    const int32_t rows = n / width;
    const int groups = pps->num_slice_groups;
    std::memset(work->groups, groups - 1, static_cast<size_t>(n));
    for (int g = groups - 2; g >= 0; --g) {
        const int32_t top = pps->top_left[g] / width, left = pps->top_left[g] % width;
        int32_t bottom = pps->bottom_right[g] / width;
        const int32_t right = pps->bottom_right[g] % width;
        if (bottom >= rows) bottom = rows - 1;  // never outside the picture
        for (int32_t y = top; y <= bottom; ++y)
            for (int32_t x = left; x <= right; ++x)
                work->groups[y * width + x] = static_cast<uint8_t>(g);
    }
    fmo_link_map(n, work->groups, pps->slice_group_links);
}

void fmo_map_box_out(fmo_work* work, const sps_record* sps, pps_record* pps, int32_t cycle) {
    const int32_t n = work->unit_count;
    const int32_t width = sps->pic_width_in_mbs;
    const int32_t height = n / width;
    const int32_t g0 = units_in_group0(pps, cycle, n);
    if (g0 >= n) {
        links_raster_chain(n, pps->slice_group_links);
        return;
    }
    uint8_t* map = work->groups;
    std::memset(map, 1, static_cast<size_t>(n));  // 1 = vacant
    const int dir = pps->slice_group_change_direction_flag;
    int32_t x = (width - dir) / 2, y = (height - dir) / 2;
    int32_t left = x, top = y, right = x, bottom = y;
    int x_dir = dir - 1, y_dir = dir;
    for (int32_t k = 0; k < g0;) {
        const bool vacant = map[y * width + x] == 1;
        if (vacant) {
            map[y * width + x] = 0;
            ++k;
        }
        if (x_dir == -1 && x == left) {
            left = left - 1 > 0 ? left - 1 : 0;
            x = left;
            x_dir = 0;
            y_dir = 2 * dir - 1;
        } else if (x_dir == 1 && x == right) {
            right = right + 1 < width - 1 ? right + 1 : width - 1;
            x = right;
            x_dir = 0;
            y_dir = 1 - 2 * dir;
        } else if (y_dir == -1 && y == top) {
            top = top - 1 > 0 ? top - 1 : 0;
            y = top;
            x_dir = 1 - 2 * dir;
            y_dir = 0;
        } else if (y_dir == 1 && y == bottom) {
            bottom = bottom + 1 < height - 1 ? bottom + 1 : height - 1;
            y = bottom;
            x_dir = 2 * dir - 1;
            y_dir = 0;
        } else {
            x += x_dir;
            y += y_dir;
        }
    }
    fmo_link_map(n, map, pps->slice_group_links);
}

void fmo_links_raster(fmo_work* work, pps_record* pps, int32_t cycle) {
    const int32_t n = work->unit_count;
    links_raster_chain(n, pps->slice_group_links);
    const int32_t upper = upper_left_size(pps, cycle, n);
    if (upper > 0) pps->slice_group_links[upper - 1] = 0;
}

void fmo_links_wipe(fmo_work* work, const sps_record* sps, pps_record* pps, int32_t cycle) {
    const int32_t n = work->unit_count;
    const int32_t width = sps->pic_width_in_mbs;
    const int32_t height = n / width;
    const int32_t upper = upper_left_size(pps, cycle, n);
    if (upper <= 0 || upper >= n) {
        links_raster_chain(n, pps->slice_group_links);
        return;
    }
    // Column-major: the first `upper` units down the columns form one group.
    int32_t k = 0;
    for (int32_t x = 0; x < width; ++x)
        for (int32_t y = 0; y < height; ++y) work->groups[y * width + x] = k++ < upper ? 0 : 1;
    fmo_link_map(n, work->groups, pps->slice_group_links);
}

int fmo_build_static(fmo_work* work, const sps_record* sps, pps_record* pps) {
    if (!links_fit(work, pps)) return DEC_ERR_SLICE_GROUPS;
    if (fmo_check_params(sps, pps) != 0) return DEC_ERR_SLICE_GROUPS;
    switch (pps->slice_group_map_type) {
        case 0:
            fmo_map_interleaved(work, pps);
            break;
        case 1:
            fmo_map_dispersed(work, sps, pps);
            break;
        case 2:
            fmo_map_foreground(work, sps, pps);
            break;
        default:
            break;
    }
    return 0;
}

int fmo_build_map(fmo_work* work, const sps_record* sps, pps_record* pps) {
    const int32_t n = map_units(sps);
    if (work->groups == nullptr || work->unit_count != n) {
        if (fmo_alloc_work(work, n) != 0) return DEC_ERR_NO_MEMORY;
    }
    if (fmo_check_params(sps, pps) != 0) return DEC_ERR_SLICE_GROUPS;
    if (work->prepared == pps && links_fit(work, pps)) return 0;
    const int type = pps->slice_group_map_type;
    if (pps->slice_group_links == nullptr || pps->slice_group_link_count != n) {
        if (type == 6) return DEC_ERR_SLICE_GROUPS;  // explicit maps come from the PPS only
        std::free(pps->slice_group_links);
        pps->slice_group_links =
            static_cast<uint16_t*>(std::calloc(static_cast<size_t>(n), sizeof(uint16_t)));
        pps->slice_group_link_count = pps->slice_group_links != nullptr ? n : 0;
        if (pps->slice_group_links == nullptr) return DEC_ERR_NO_MEMORY;
        pps->last_change_cycle = -1;
        if (type <= 2) fmo_build_static(work, sps, pps);
    }
    work->prepared = pps;
    return 0;
}

int fmo_prepare_picture(fmo_work* work, const sps_record* sps, pps_record* pps,
                        const slice_header* header) {
    int rc = fmo_build_map(work, sps, pps);
    if (rc != 0) return rc;
    const int type = pps->slice_group_map_type;
    if (type >= 3 && type <= 5 && header->slice_group_change_cycle != pps->last_change_cycle) {
        const int32_t cycle = header->slice_group_change_cycle;
        if (type == 3)
            fmo_map_box_out(work, sps, pps, cycle);
        else if (type == 4)
            fmo_links_raster(work, pps, cycle);
        else
            fmo_links_wipe(work, sps, pps, cycle);
        pps->last_change_cycle = cycle;
    }
    return 0;
}

}  // namespace vcodec
