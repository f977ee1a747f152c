// Wait indicators, switches, table groups and option lists.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "client_app/desktop/ui/kit/kit_test_support.h"
#include "client_app/desktop/ui/kit/label_factory.h"
#include "client_app/desktop/ui/kit/main_dialog.h"
#include "client_app/desktop/ui/kit/vq_check_box.h"
#include "client_app/desktop/ui/kit/vq_check_option.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_dialog.h"
#include "client_app/desktop/ui/kit/vq_spining_wait_indicator.h"
#include "client_app/desktop/ui/kit/vq_switch_button.h"
#include "client_app/desktop/ui/kit/vq_table_group.h"
#include "client_app/desktop/ui/kit/vq_table_item.h"
#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_app/desktop/ui/kit/vq_wait_indicator_widget.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt::test {
namespace {

class ManualTimersTest : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        VQTimer::set_manual(true);
    }
    void TearDown() override {
        VQTimer::set_manual(false);
        KitTest::TearDown();
    }
};

using SpinnerTest = ManualTimersTest;

TEST_F(SpinnerTest, TurnsOneStepPerTickWhileShownAndResumesWhereItStopped) {
    VQSpiningWaitIndicator spinner(nullptr);
    EXPECT_EQ(spinner.sizeHint(), QSize(24, 24));
    EXPECT_FALSE(spinner.timer()->is_active());
    show_and_settle(&spinner);
    ASSERT_TRUE(spinner.timer()->is_active());
    EXPECT_EQ(spinner.timer()->interval(), 80);

    // Every repaint turns it, whatever caused it: count from where it is.
    const int start = spinner.angle();
    for (int tick = 1; tick <= 3; ++tick) {
        spinner.timer()->fire();
        spinner.repaint();
        EXPECT_EQ(spinner.angle(), (start + 36 * tick) % 360) << "tick " << tick;
    }
    spinner.hide();
    EXPECT_FALSE(spinner.timer()->is_active());
    const int stopped_at = spinner.angle();
    show_and_settle(&spinner);
    EXPECT_TRUE(spinner.timer()->is_active());
    // Showing it repaints it; it goes on from where it stood, never from 0.
    const int shown_at = spinner.angle();
    EXPECT_EQ(((shown_at - stopped_at) % 36 + 36) % 36, 0);
    // A paint asked for before the window system has the window back may be
    // dropped; the next one that happens turns it by exactly one step.
    wait_until([&] {
        if (spinner.angle() == shown_at) spinner.repaint();
        return spinner.angle() != shown_at;
    });
    EXPECT_EQ(spinner.angle(), (shown_at + 36) % 360);
}

class WaitBoxTest : public OverlayWindowTest {
  protected:
    void SetUp() override {
        OverlayWindowTest::SetUp();
        VQTimer::set_manual(true);
    }
    void TearDown() override {
        VQTimer::set_manual(false);
        OverlayWindowTest::TearDown();
    }
    static VQConfirmDialog* confirm() {
        return new VQConfirmDialog("title", "text", "OK", "", true);
    }
};

TEST_F(WaitBoxTest, StopTakesTheBoxDownAndNoTimeOutFiresLater) {
    QPointer<VQWaitIndicatorWidget> box = new VQWaitIndicatorWidget(main_.get());
    EXPECT_EQ(box->size(), QSize(100, 100));
    box->start();
    EXPECT_EQ(current(), box.data());
    ASSERT_TRUE(box->timeout_timer()->is_active());
    EXPECT_EQ(box->timeout_timer()->interval(), 30000);

    VQWaitIndicatorWidget::stop();
    EXPECT_EQ(current(), nullptr);
    settle();
    EXPECT_TRUE(box.isNull());  // the overlay deleted it, and its time-out with it
    for (VQTimer* timer : VQTimer::live()) EXPECT_NE(timer->interval(), 30000);
}

TEST_F(WaitBoxTest, TimeOutTakesTheBoxDown) {
    QPointer<VQWaitIndicatorWidget> box = new VQWaitIndicatorWidget(main_.get());
    box->start();
    box->timeout_timer()->fire();
    EXPECT_EQ(current(), nullptr);
    settle();
    EXPECT_TRUE(box.isNull());
}

TEST_F(WaitBoxTest, AConfirmDialogReplacesTheBoxAtOnce) {
    QPointer<VQWaitIndicatorWidget> box = new VQWaitIndicatorWidget(main_.get());
    box->start();
    VQConfirmDialog* dialog = confirm();
    dialog->show(false);
    EXPECT_EQ(current(), dialog);
    settle();
    EXPECT_TRUE(box.isNull());
    VQWaitIndicatorWidget::stop();  // the page's answer arrives later: the dialog stays
    EXPECT_EQ(current(), dialog);
}

TEST_F(WaitBoxTest, StopAndTimeOutLeaveAConfirmDialogUp) {
    VQConfirmDialog* dialog = confirm();
    dialog->show(false);
    QPointer<VQWaitIndicatorWidget> box = new VQWaitIndicatorWidget(main_.get());
    box->start();  // queued behind the dialog
    EXPECT_EQ(current(), dialog);
    EXPECT_EQ(queued(), 1);

    box->timeout_timer()->fire();
    EXPECT_EQ(current(), dialog);
    EXPECT_EQ(queued(), 0);  // left the queue without ever showing
    settle();
    EXPECT_TRUE(box.isNull());

    box = new VQWaitIndicatorWidget(main_.get());
    box->start();
    VQWaitIndicatorWidget::stop();
    EXPECT_EQ(current(), dialog);
    EXPECT_EQ(queued(), 0);
}

TEST_F(KitTest, SwitchReadsItsStateAndReportsEveryClick) {
    VQSwitchButton on("Sound", true, nullptr);
    EXPECT_TRUE(on.button()->isChecked());
    EXPECT_EQ(on.button()->text(), "On");
    EXPECT_EQ(on.button()->size(), QSize(70, 20));
    QSignalSpy changed(&on, &VQSwitchButton::value_changed);
    QTest::mouseClick(on.button(), Qt::LeftButton);
    EXPECT_EQ(on.button()->text(), "Off");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.at(0).at(0).toBool());
    QTest::mouseClick(on.button(), Qt::LeftButton);
    EXPECT_EQ(on.button()->text(), "On");
    EXPECT_TRUE(changed.at(1).at(0).toBool());

    VQSwitchButton off("Alerts", false, nullptr);
    EXPECT_EQ(off.button()->text(), "Off");
}

std::vector<QString> row_styles(const VQTableGroup& group) {
    std::vector<QString> styles;
    for (const VQTableItem* row : group.rows()) styles.push_back(row->styleSheet());
    return styles;
}

const QString kSingle = "border:1 solid #ADB2B9;border-radius:6;";
const QString kFirst = "border:1 solid #ADB2B9;border-top-right-radius:6;border-top-left-radius:6";
const QString kMiddle = "border:1 solid #ADB2B9;border-top:0;";
const QString kLast =
    "border:1 solid #ADB2B9;border-top:0;border-bottom-right-radius:6;border-bottom-left-radius:6";

TEST_F(KitTest, TableGroupRowsLookLikeOneRoundedBox) {
    VQTableGroup group("Devices", nullptr);
    ASSERT_NE(group.title_label(), nullptr);
    group.add_item(new QLabel("a"));
    EXPECT_EQ(row_styles(group), std::vector<QString>({kSingle}));
    group.add_item(new QLabel("b"));
    EXPECT_EQ(row_styles(group), std::vector<QString>({kFirst, kLast}));
    group.add_item(new QLabel("c"));
    EXPECT_EQ(row_styles(group), std::vector<QString>({kFirst, kMiddle, kLast}));

    QPointer<QWidget> held = group.rows().front()->widget();
    group.clear_items();
    EXPECT_TRUE(group.rows().isEmpty());
    EXPECT_TRUE(held.isNull());  // the row deleted its widget
    group.add_switch_button("Sound", true);
    EXPECT_EQ(row_styles(group), std::vector<QString>({kSingle}));
}

TEST_F(KitTest, TitlesOfOneCharacterGiveNoTitleLabel) {
    EXPECT_EQ(VQTableGroup(" ", nullptr).title_label(), nullptr);
    EXPECT_EQ(VQTableGroup("", nullptr).title_label(), nullptr);
    EXPECT_NE(VQTableGroup("ab", nullptr).title_label(), nullptr);
}

TEST_F(KitTest, ShadowedLabelJoinsItsParentsLayout) {
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    QLabel* label = add_shadowed_label(&parent, "Invite your friends");
    EXPECT_EQ(layout->indexOf(label), 0);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_NE(label->graphicsEffect(), nullptr);

    QWidget bare;
    add_shadowed_label(&bare, "text");
    EXPECT_TRUE(logged(zindrok::log::kWarn, "the parent has no layout"));
}

class CheckBoxTest : public KitTest {
  protected:
    std::vector<bool> marks() const {
        std::vector<bool> shown;
        for (int i = 0; i < list_.count(); ++i)
            shown.push_back(!list_.option(i)->mark()->isHidden());
        return shown;
    }
    VQCheckBox list_{"Skin", nullptr};
};

TEST_F(CheckBoxTest, SettersMoveTheMarkSilentlyAndAClickReportsTheChoice) {
    list_.add_option("Standard Windows", 0);
    list_.add_option("Phone", 1);
    EXPECT_EQ(marks(), std::vector<bool>({false, false}));
    QSignalSpy selected(&list_, &VQCheckBox::selected);

    list_.set_selected_value(1);
    EXPECT_EQ(marks(), std::vector<bool>({false, true}));
    EXPECT_EQ(selected.count(), 0);

    show_and_settle(&list_);
    QTest::mouseClick(list_.option(0), Qt::LeftButton);
    EXPECT_EQ(marks(), std::vector<bool>({true, false}));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 0);
    EXPECT_EQ(selected.at(0).at(1).toString(), "Standard Windows");
    EXPECT_EQ(selected.at(0).at(2).toInt(), 0);

    list_.set_selected_value(7);  // nobody carries it
    EXPECT_EQ(marks(), std::vector<bool>({true, false}));
    list_.set_selected_index(2);  // out of range
    list_.set_selected_index(-1);
    EXPECT_EQ(marks(), std::vector<bool>({true, false}));
    EXPECT_TRUE(logged(zindrok::log::kWarn, "outside the 2 options"));
}

TEST_F(CheckBoxTest, EqualValuesMarkTheFirst) {
    list_.add_option("a", 5);
    list_.add_option("b", 5);
    list_.set_selected_value(5);
    EXPECT_EQ(marks(), std::vector<bool>({true, false}));
}

TEST_F(CheckBoxTest, ClearedListCountsFromZeroWithoutAMark) {
    list_.add_option("a", 0);
    list_.add_option("b", 1);
    list_.set_selected_index(1);
    list_.clear_options();
    list_.add_option("c", 3);
    EXPECT_EQ(list_.count(), 1);
    EXPECT_EQ(list_.rows().size(), 1);
    EXPECT_EQ(list_.option(0)->index(), 0);
    EXPECT_EQ(list_.current(), -1);
    EXPECT_EQ(marks(), std::vector<bool>({false}));
}

}  // namespace
}  // namespace vemba_qt::test
