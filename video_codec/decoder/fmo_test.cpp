#include "video_codec/decoder/fmo.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "video_codec/decoder/status.h"

using namespace vcodec;

namespace {

using Links = std::vector<uint16_t>;

class FmoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sps_ = std::make_unique<sps_record>();
        pps_ = std::make_unique<pps_record>();
        header_ = std::make_unique<slice_header>();
    }
    void TearDown() override {
        fmo_work_free(&work_);
        std::free(pps_->slice_group_links);
    }
    void picture(int width, int height) {
        sps_->pic_width_in_mbs = static_cast<uint16_t>(width);
        sps_->pic_height_in_map_units = static_cast<uint16_t>(height);
    }
    Links prepare(int cycle = 0) {
        header_->slice_group_change_cycle = static_cast<uint16_t>(cycle);
        EXPECT_EQ(fmo_prepare_picture(&work_, sps_.get(), pps_.get(), header_.get()), 0);
        return Links(pps_->slice_group_links, pps_->slice_group_links + work_.unit_count);
    }
    Links groups() const { return Links(work_.groups, work_.groups + work_.unit_count); }
    std::unique_ptr<sps_record> sps_;
    std::unique_ptr<pps_record> pps_;
    std::unique_ptr<slice_header> header_;
    fmo_work work_{};
};

// Walks every group from its first unit and returns the units in walk order.
std::vector<Links> walk(const Links& links) {
    std::vector<bool> seen(links.size());
    std::vector<Links> out;
    for (size_t start = 0; start < links.size(); ++start) {
        if (seen[start]) continue;
        Links group;
        size_t u = start;
        do {
            group.push_back(static_cast<uint16_t>(u));
            seen[u] = true;
            u = links[u];
        } while (u != 0 && group.size() <= links.size());
        out.push_back(group);
    }
    return out;
}

TEST_F(FmoTest, InterleavedRuns) {
    picture(4, 3);
    pps_->num_slice_groups = 2;
    pps_->slice_group_map_type = 0;
    pps_->run_length[0] = 3;
    pps_->run_length[1] = 2;
    Links links = prepare();
    EXPECT_EQ(groups(), (Links{0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(links[2], 5);
    EXPECT_EQ(links[4], 8);
    EXPECT_EQ(links[11], 0);
    EXPECT_EQ(walk(links), (std::vector<Links>{{0, 1, 2, 5, 6, 7, 10, 11}, {3, 4, 8, 9}}));
}

TEST_F(FmoTest, DispersedAndForeground) {
    picture(4, 2);
    pps_->num_slice_groups = 4;
    pps_->slice_group_map_type = 1;
    prepare();
    EXPECT_EQ(groups(), (Links{0, 1, 2, 3, 2, 3, 0, 1}));

    // A rectangle covering the whole picture: one group in raster order.
    auto pps2 = std::make_unique<pps_record>();
    pps2->num_slice_groups = 2;
    pps2->slice_group_map_type = 2;
    pps2->top_left[0] = 0;
    pps2->bottom_right[0] = 7;
    ASSERT_EQ(fmo_prepare_picture(&work_, sps_.get(), pps2.get(), header_.get()), 0);
    EXPECT_EQ(walk(Links(pps2->slice_group_links, pps2->slice_group_links + 8)),
              (std::vector<Links>{{0, 1, 2, 3, 4, 5, 6, 7}}));
    // Overlapping rectangles: the lower group wins.
    pps2->num_slice_groups = 3;
    pps2->top_left[0] = 1;
    pps2->bottom_right[0] = 1;
    pps2->top_left[1] = 0;
    pps2->bottom_right[1] = 5;
    std::free(pps2->slice_group_links);
    pps2->slice_group_links = nullptr;
    work_.prepared = nullptr;
    ASSERT_EQ(fmo_prepare_picture(&work_, sps_.get(), pps2.get(), header_.get()), 0);
    EXPECT_EQ(groups(), (Links{1, 0, 2, 2, 1, 1, 2, 2}));
    std::free(pps2->slice_group_links);
}

TEST_F(FmoTest, RasterScanAndWipe) {
    picture(4, 3);
    pps_->num_slice_groups = 2;
    pps_->slice_group_map_type = 4;
    pps_->slice_group_change_rate = 1;
    EXPECT_EQ(walk(prepare(5)), (std::vector<Links>{{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9, 10, 11}}));

    struct Case {
        int width, height, upper;
        std::vector<Links> groups;
    };
    const Case cases[] = {
        {2, 2, 2, {{0, 2}, {1, 3}}},
        {2, 3, 2, {{0, 2}, {1, 3, 4, 5}}},
        {3, 2, 3, {{0, 1, 3}, {2, 4, 5}}},
        {3, 3, 0, {{0, 1, 2, 3, 4, 5, 6, 7, 8}}},
        {3, 3, 9, {{0, 1, 2, 3, 4, 5, 6, 7, 8}}},
    };
    for (const Case& c : cases) {
        auto pps = std::make_unique<pps_record>();
        pps->num_slice_groups = 2;
        pps->slice_group_map_type = 5;
        pps->slice_group_change_rate = 1;
        picture(c.width, c.height);
        header_->slice_group_change_cycle = static_cast<uint16_t>(c.upper);
        ASSERT_EQ(fmo_prepare_picture(&work_, sps_.get(), pps.get(), header_.get()), 0);
        EXPECT_EQ(walk(Links(pps->slice_group_links, pps->slice_group_links + work_.unit_count)),
                  c.groups)
            << c.width << "x" << c.height << " upper " << c.upper;
        std::free(pps->slice_group_links);
    }
}

TEST_F(FmoTest, BoxOutAndCycleRebuild) {
    picture(3, 3);
    pps_->num_slice_groups = 2;
    pps_->slice_group_map_type = 3;
    pps_->slice_group_change_rate = 1;
    // Direction 0 from the centre: centre, left, then down/right around it.
    prepare(2);
    EXPECT_EQ(groups(), (Links{1, 1, 1, 0, 0, 1, 1, 1, 1}));
    // Large cycle: every unit in one group, raster order.
    EXPECT_EQ(walk(prepare(100)), (std::vector<Links>{{0, 1, 2, 3, 4, 5, 6, 7, 8}}));
    // The same cycle again does not rebuild: the links stay even if scribbled.
    pps_->slice_group_links[0] = 7;
    prepare(100);
    EXPECT_EQ(pps_->slice_group_links[0], 7);
    prepare(9);
    EXPECT_EQ(pps_->slice_group_links[0], 1);
}

TEST_F(FmoTest, RefusesParametersTheBuildersCannotTake) {
    picture(4, 3);
    pps_->num_slice_groups = 2;
    pps_->slice_group_map_type = 0;
    pps_->run_length[0] = 0;  // run_length_minus1 65535 wrapped
    pps_->run_length[1] = 1;
    EXPECT_EQ(fmo_check_params(sps_.get(), pps_.get()), DEC_ERR_SLICE_GROUPS);
    pps_->slice_group_map_type = 2;
    pps_->top_left[0] = 2;
    pps_->bottom_right[0] = 12;  // beyond the 12 units
    EXPECT_EQ(fmo_check_params(sps_.get(), pps_.get()), DEC_ERR_SLICE_GROUPS);
    pps_->bottom_right[0] = 5;  // left column 2 right of right column 1
    EXPECT_EQ(fmo_check_params(sps_.get(), pps_.get()), DEC_ERR_SLICE_GROUPS);
    pps_->bottom_right[0] = 7;
    EXPECT_EQ(fmo_check_params(sps_.get(), pps_.get()), 0);
    pps_->slice_group_map_type = 6;
    pps_->slice_group_link_count = 11;
    EXPECT_EQ(fmo_check_params(sps_.get(), pps_.get()), DEC_ERR_SLICE_GROUPS);
    header_->slice_group_change_cycle = 0;
    EXPECT_EQ(fmo_prepare_picture(&work_, sps_.get(), pps_.get(), header_.get()),
              DEC_ERR_SLICE_GROUPS);
    pps_->num_slice_groups = 9;
    pps_->slice_group_map_type = 1;
    EXPECT_EQ(fmo_check_params(sps_.get(), pps_.get()), DEC_ERR_SLICE_GROUPS);
}

}  // namespace
