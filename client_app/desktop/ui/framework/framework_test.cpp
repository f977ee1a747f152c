#include <QApplication>
#include <QFrame>
#include <QParallelAnimationGroup>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_app/desktop/ui/framework/vq_sliding_stacked_widget.h"
#include "client_app/desktop/ui/kit/kit_test_support.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt::test {
namespace {

using Dir = VQSlidingStackedWidget::t_direction;

// A page that records what the framework calls on it.
class RecordingPage : public VQPage {
  public:
    RecordingPage(int id, QWidget* parent) : VQPage(nullptr, id, parent) {}
    void on_leave() override { ++leaves; }
    void on_switched_to() override {
        VQPage::on_switched_to();
        ++arrivals;
    }
    int leaves = 0;
    int arrivals = 0;
};

// A 400 x 600 main stack holding pages 0 to 7, page 0 current.
class PageFrameworkTest : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        window_ = std::make_unique<QWidget>();
        window_->resize(400, 600);
        stack_ = new VQSlidingStackedWidget(window_.get());
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(stack_);
        for (int id = 0; id < 8; ++id) {
            pages_.push_back(new RecordingPage(id, stack_));
            stack_->addWidget(pages_.back());
        }
        VQPage::set_main_stack(stack_);
        show_and_settle(window_.get());
    }
    void TearDown() override {
        VQPage::set_main_stack(nullptr);
        window_.reset();
        KitTest::TearDown();
    }
    // Runs the slide to its end, as 300 ms of the animation's clock would.
    void finish_slide() {
        ASSERT_NE(stack_->animation_group(), nullptr);
        stack_->animation_group()->setCurrentTime(VQSlidingStackedWidget::kSlideMs);
    }
    RecordingPage* page(int id) { return pages_[id]; }

    std::unique_ptr<QWidget> window_;
    VQSlidingStackedWidget* stack_ = nullptr;
    std::vector<RecordingPage*> pages_;
};

TEST_F(PageFrameworkTest, ForwardSlideFromTheRight) {
    page(0)->set_front_page(7, Dir::right_to_left);
    EXPECT_EQ(page(0)->leaves, 1);
    EXPECT_EQ(page(7)->previous_page(), 0);
    EXPECT_EQ(VQPage::switch_target(), 7);
    EXPECT_TRUE(stack_->active());
    EXPECT_EQ(stack_->currentIndex(), 0);  // until the slide ends
    EXPECT_EQ(page(7)->pos(), QPoint(400, 0));

    stack_->animation_group()->setCurrentTime(150);
    EXPECT_EQ(page(7)->pos(), QPoint(200, 0));
    EXPECT_EQ(page(0)->pos(), QPoint(-200, 0));
    finish_slide();
    EXPECT_FALSE(stack_->active());
    EXPECT_EQ(stack_->currentIndex(), 7);
    EXPECT_FALSE(page(0)->isVisible());
    EXPECT_EQ(page(0)->pos(), QPoint(0, 0));
    EXPECT_EQ(page(7)->arrivals, 1);
    EXPECT_EQ(VQPage::switch_target(), -1);
}

TEST_F(PageFrameworkTest, ImmediateChangeHasNoSlideAndKeepsTheTarget) {
    page(0)->set_front_page(3, Dir::immediate);
    EXPECT_EQ(stack_->currentIndex(), 3);
    EXPECT_FALSE(stack_->active());
    EXPECT_EQ(stack_->animation_group(), nullptr);
    EXPECT_EQ(page(3)->arrivals, 0);
    EXPECT_EQ(VQPage::switch_target(), 3);
    page(3)->set_front_page(5, static_cast<Dir>(9));  // any other value is immediate too
    EXPECT_EQ(stack_->currentIndex(), 5);
}

TEST_F(PageFrameworkTest, TabPageIdsLeadToTheMainPage) {
    page(0)->set_front_page(5, Dir::immediate);
    page(5)->set_front_page(101, Dir::right_to_left);
    EXPECT_EQ(VQPage::switch_target(), 0);
    EXPECT_EQ(page(0)->previous_page(), 5);
    finish_slide();
    EXPECT_EQ(stack_->currentIndex(), 0);
}

TEST_F(PageFrameworkTest, ASecondSwitchMidSlideFinishesTheFirstAtOnce) {
    page(0)->set_front_page(7, Dir::right_to_left);
    stack_->animation_group()->setCurrentTime(100);
    page(0)->set_front_page(2, Dir::right_to_left);
    EXPECT_EQ(page(0)->leaves, 2);    // still current when the second switch came
    EXPECT_EQ(page(7)->arrivals, 1);  // the first slide ended at once
    EXPECT_EQ(page(2)->previous_page(), 0);
    EXPECT_EQ(VQPage::switch_target(), -1);
    EXPECT_TRUE(stack_->active());
    finish_slide();
    EXPECT_EQ(stack_->currentIndex(), 2);
    EXPECT_FALSE(page(7)->isVisible());
}

TEST_F(PageFrameworkTest, BackComesFromTheLeftAndTwoBacksAlternate) {
    page(0)->set_front_page(7, Dir::immediate);
    page(7)->back_to_previous_page();
    EXPECT_EQ(page(7)->leaves, 0);               // going back calls no on_leave
    EXPECT_EQ(page(0)->pos(), QPoint(-400, 0));  // entering from the left
    finish_slide();
    EXPECT_EQ(stack_->currentIndex(), 0);
    EXPECT_EQ(page(0)->previous_page(), 7);
    page(0)->back_to_previous_page();
    finish_slide();
    EXPECT_EQ(stack_->currentIndex(), 7);
    EXPECT_EQ(page(7)->previous_page(), 0);
}

TEST_F(PageFrameworkTest, SwitchingToTheCurrentPageRunsNoSlide) {
    page(0)->set_front_page(0, Dir::right_to_left);
    EXPECT_EQ(page(0)->leaves, 1);
    EXPECT_FALSE(stack_->active());
    EXPECT_EQ(page(0)->arrivals, 0);
    EXPECT_EQ(VQPage::switch_target(), 0);
}

TEST_F(PageFrameworkTest, UnregisteredIdsAnswerNull) {
    EXPECT_EQ(VQPage::page(3), page(3));
    EXPECT_EQ(VQPage::page(42), nullptr);
    EXPECT_TRUE(logged(zindrok::log::kWarn, "no page 42 is registered"));
}

TEST_F(KitTest, ASecondNavigationBarKeepsTheFirstScrollChoice) {
    VQPage page(nullptr, 12, nullptr);
    EXPECT_EQ(page.content_panel(), nullptr);
    page.set_nav_bar("Title", "Back", "", true);
    QFrame* content = page.content_panel();
    ASSERT_NE(content, nullptr);
    ASSERT_NE(page.scroll_area(), nullptr);
    EXPECT_EQ(page.scroll_area()->widget(), content);

    QWidget* second = page.set_nav_bar("Other", "", "Done", false);
    EXPECT_EQ(page.nav_bar(), second);
    EXPECT_EQ(page.content_panel(), content);
    ASSERT_NE(page.scroll_area(), nullptr);
    QLayout* layout = page.layout();
    ASSERT_EQ(layout->count(), 2);  // one bar, then the content
    EXPECT_EQ(layout->itemAt(0)->widget(), second);
    EXPECT_EQ(layout->itemAt(1)->widget(), page.scroll_area());

    page.use_settings_background();
    EXPECT_EQ(content->objectName(), "content_panel_12");
    EXPECT_TRUE(content->styleSheet().startsWith("#content_panel_12{border:0px;"));
}

}  // namespace
}  // namespace vemba_qt::test
