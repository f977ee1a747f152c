#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <cstdlib>
#include <functional>
#include <vector>

#include "client_app/desktop/ui/kit/kit_test_support.h"
#include "client_app/desktop/ui/kit/main_dialog.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_dialog.h"
#include "client_app/desktop/ui/kit/vq_modal_dialog.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt::test {
namespace {

class OverlayTest : public OverlayWindowTest {
  protected:
    // A dialog with an "OK" left button; owned by the overlay once shown.
    static VQConfirmDialog* dialog(const QString& title, bool left_is_default = true) {
        return new VQConfirmDialog(title, "text", "OK", "", left_is_default);
    }
};

TEST_F(OverlayTest, SecondDialogWaitsAndComesUpWhenTheFirstIsAnswered) {
    EXPECT_FALSE(overlay_raised());
    QPointer<VQConfirmDialog> first = dialog("first");
    QPointer<VQConfirmDialog> second = dialog("second");
    first->show(false);
    second->show(false);
    EXPECT_TRUE(overlay_raised());
    EXPECT_EQ(current(), first);
    EXPECT_EQ(queued(), 1);

    QSignalSpy answered(first.data(), &VQConfirmDialog::left_button_clicked);
    QTest::mouseClick(first->left_button(), Qt::LeftButton);
    EXPECT_EQ(answered.count(), 1);
    EXPECT_EQ(current(), second);
    EXPECT_EQ(queued(), 0);
    EXPECT_TRUE(overlay_raised());
    EXPECT_FALSE(first->isVisible());
    settle();
    EXPECT_TRUE(first.isNull());  // deleted by the event loop
    EXPECT_TRUE(second->isVisible());
}

TEST_F(OverlayTest, HideOverlayReportsAQueuedDialogThenLowersTheOverlay) {
    dialog("first")->show(false);
    dialog("second")->show(false);
    EXPECT_EQ(main_->hide_overlay(), 1);
    EXPECT_TRUE(overlay_raised());
    EXPECT_EQ(main_->hide_overlay(), 0);
    EXPECT_FALSE(overlay_raised());
    EXPECT_EQ(current(), nullptr);
}

TEST_F(OverlayTest, ReplaceableDialogGivesWayAtOnce) {
    QPointer<VQConfirmDialog> notice = dialog("notice");
    notice->show(true);
    VQConfirmDialog* question = dialog("question");
    question->show(false);
    EXPECT_EQ(current(), question);
    EXPECT_EQ(queued(), 0);
    EXPECT_FALSE(notice->isVisible());
    settle();
    EXPECT_TRUE(notice.isNull());
}

TEST_F(OverlayTest, ReplaceableDialogWaitsInOrderAndThenGivesWayToANewcomer) {
    VQConfirmDialog* first = dialog("first");
    QPointer<VQConfirmDialog> notice = dialog("notice");
    VQConfirmDialog* third = dialog("third");
    first->show(false);
    notice->show(true);
    third->show(false);
    EXPECT_EQ(current(), first);
    EXPECT_EQ(queued(), 2);

    EXPECT_EQ(main_->hide_overlay(), 1);
    EXPECT_EQ(current(), notice);
    EXPECT_EQ(queued(), 1);

    VQConfirmDialog* fourth = dialog("fourth");
    fourth->show(false);
    EXPECT_EQ(current(), fourth);
    EXPECT_EQ(queued(), 1);
    settle();
    EXPECT_TRUE(notice.isNull());

    EXPECT_EQ(main_->hide_overlay(), 1);
    EXPECT_EQ(current(), third);
    EXPECT_EQ(main_->hide_overlay(), 0);
}

TEST_F(OverlayTest, DialogRaisedFromAButtonHandlerComesUpWhenTheClickHidesTheAnsweredOne) {
    VQConfirmDialog* question = dialog("question");
    VQConfirmDialog* follow_up = nullptr;
    int queued_in_handler = -1;
    QObject::connect(question, &VQConfirmDialog::left_button_clicked, [&] {
        follow_up = dialog("follow-up");
        follow_up->show(false);
        queued_in_handler = queued();
    });
    question->show(false);
    QTest::mouseClick(question->left_button(), Qt::LeftButton);
    EXPECT_EQ(queued_in_handler, 1);
    ASSERT_NE(follow_up, nullptr);
    EXPECT_EQ(current(), follow_up);
    EXPECT_TRUE(overlay_raised());
}

TEST_F(OverlayTest, HideTakesDownOnlyThatDialog) {
    VQConfirmDialog* first = dialog("first");
    QPointer<VQConfirmDialog> waiting = dialog("waiting");
    first->show(false);
    waiting->show(false);

    // A queued dialog that is closed leaves the queue; the shown one stays.
    EXPECT_TRUE(waiting->close());
    EXPECT_EQ(current(), first);
    EXPECT_EQ(queued(), 0);
    EXPECT_TRUE(overlay_raised());

    // A second hide() of a dialog already gone leaves the next one be.
    VQConfirmDialog* next = dialog("next");
    next->show(false);
    first->hide();
    EXPECT_EQ(current(), next);
    first->hide();
    EXPECT_EQ(current(), next);
    EXPECT_TRUE(overlay_raised());
    settle();
    EXPECT_TRUE(waiting.isNull());
}

TEST_F(OverlayTest, KeysAnswerWithTheDefaultSideEvenWithoutItsButton) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool left_is_default;
        const char* left_text;
        int left_expected;
        int right_expected;
    };
    const Case cases[] = {
        {Qt::Key_Space, Qt::NoModifier, true, "OK", 1, 0},
        {Qt::Key_Return, Qt::NoModifier, true, "OK", 1, 0},
        {Qt::Key_Enter, Qt::KeypadModifier, true, "OK", 1, 0},
        {Qt::Key_Return, Qt::NoModifier, true, "", 1, 0},  // no left button
        {Qt::Key_Space, Qt::NoModifier, false, "OK", 0, 1},
        {Qt::Key_Enter, Qt::KeypadModifier, false, "", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " left default " << c.left_is_default
                                        << " left \"" << c.left_text << "\"");
        auto* d = new VQConfirmDialog("title", "text", c.left_text, "Cancel", c.left_is_default);
        d->show(false);
        QSignalSpy left(d, &VQConfirmDialog::left_button_clicked);
        QSignalSpy right(d, &VQConfirmDialog::right_button_clicked);
        QTest::keyClick(d, c.key, c.modifiers);
        EXPECT_EQ(left.count(), c.left_expected);
        EXPECT_EQ(right.count(), c.right_expected);
        EXPECT_EQ(current(), nullptr);
        EXPECT_FALSE(overlay_raised());
        settle();
    }
}

// The button that Return answers draws its focus ring as soon as the dialog
// shows, on either side, before any Tab.
TEST_F(OverlayTest, TheDefaultAnswerDrawsItsFocusRingFromTheStart) {
    QApplication::setActiveWindow(main_.get());
    for (const bool left_is_default : {true, false}) {
        SCOPED_TRACE(left_is_default ? "left default" : "right default");
        auto* d = new VQConfirmDialog("title", "text", "Yes", "No", left_is_default);
        d->show(false);
        settle();
        QAbstractButton* answer = left_is_default ? d->left_button() : d->right_button();
        QAbstractButton* other = left_is_default ? d->right_button() : d->left_button();
        ASSERT_EQ(QApplication::focusWidget(), answer);
        const QColor ring(61, 142, 230);
        const auto near_ring = [&](QAbstractButton* button) {
            const QImage picture = button->grab().toImage();
            const QColor edge = picture.pixelColor(1, picture.height() / 2);
            return std::abs(edge.red() - ring.red()) < 40 &&
                   std::abs(edge.green() - ring.green()) < 40 &&
                   std::abs(edge.blue() - ring.blue()) < 40;
        };
        EXPECT_TRUE(near_ring(answer));
        EXPECT_FALSE(near_ring(other));
        QTest::keyClick(answer, Qt::Key_Return);
        EXPECT_EQ(current(), nullptr);
        settle();
    }
}

TEST_F(OverlayTest, OtherKeysDoNothing) {
    VQConfirmDialog* d = dialog("question");
    d->show(false);
    QSignalSpy left(d, &VQConfirmDialog::left_button_clicked);
    QTest::keyClick(d, Qt::Key_A);
    QTest::keyClick(d, Qt::Key_Tab);
    EXPECT_EQ(left.count(), 0);
    EXPECT_EQ(current(), d);
}

// Escape takes the way out: the second answer when there is one (No, Cancel),
// else the only one; either way the dialog goes.
TEST_F(OverlayTest, EscapeAnswersWithTheWayOutAndClosesTheDialog) {
    const struct {
        const char* left;
        const char* right;
        bool left_is_default;
        int left_expected;
        int right_expected;
    } cases[] = {{"Yes", "No", false, 0, 1}, {"Yes", "No", true, 0, 1}, {"OK", "", true, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + "/" + c.right);
        auto* d = new VQConfirmDialog("title", "text", c.left, c.right, c.left_is_default);
        d->show(false);
        QSignalSpy left(d, &VQConfirmDialog::left_button_clicked);
        QSignalSpy right(d, &VQConfirmDialog::right_button_clicked);
        QTest::keyClick(d, Qt::Key_Escape);
        EXPECT_EQ(left.count(), c.left_expected);
        EXPECT_EQ(right.count(), c.right_expected);
        EXPECT_EQ(current(), nullptr);
        settle();
    }
}

// The dialog on the overlay answers Escape and Return wherever the focus is
// in the window, and the keys go no further (the window would close on
// Escape); the focus then goes back where it was.
TEST_F(OverlayTest, KeysAreAnsweredByTheOverlaysDialogWhereverTheFocusIs) {
    auto* field = new QLineEdit(main_->content_widget());
    field->show();
    QApplication::setActiveWindow(main_.get());
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    const struct {
        const char* name;
        Qt::Key key;
        bool from_field;
        int left, right;
    } cases[] = {{"Escape in the dialog", Qt::Key_Escape, false, 0, 1},
                 {"Return in the dialog", Qt::Key_Return, false, 1, 0},
                 {"Escape in the field", Qt::Key_Escape, true, 0, 1},
                 {"Enter in the field", Qt::Key_Enter, true, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* d = new VQConfirmDialog("title", "text", "Yes", "No", true);
        d->show(false);
        // The default answer has the keys, and its focus ring shows it.
        EXPECT_EQ(QApplication::focusWidget(), d->left_button());
        QSignalSpy left(d, &VQConfirmDialog::left_button_clicked);
        QSignalSpy right(d, &VQConfirmDialog::right_button_clicked);
        if (c.from_field) field->setFocus();
        QTest::keyClick(c.from_field ? static_cast<QWidget*>(field) : d, c.key);
        EXPECT_EQ(left.count(), c.left);
        EXPECT_EQ(right.count(), c.right);
        EXPECT_EQ(current(), nullptr);
        EXPECT_TRUE(main_->isVisible());
        settle();
        EXPECT_EQ(QApplication::focusWidget(), field);
    }
}

// Tab walks the dialog's buttons; Return answers with the one reached.
TEST_F(OverlayTest, ReturnOnAButtonReachedWithTabAnswersWithThatButton) {
    auto* d = new VQConfirmDialog("title", "text", "Yes", "No", true);
    d->show(false);
    QApplication::setActiveWindow(main_.get());
    d->setFocus();
    QSignalSpy left(d, &VQConfirmDialog::left_button_clicked);
    QSignalSpy right(d, &VQConfirmDialog::right_button_clicked);
    QTest::keyClick(d, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), d->left_button());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), d->right_button());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(left.count(), 0);
    EXPECT_EQ(right.count(), 1);
    EXPECT_EQ(current(), nullptr);
    EXPECT_TRUE(main_->isVisible());
}

TEST_F(OverlayTest, HideAllOnAnEmptyOverlayWarnsAndReturnsZero) {
    EXPECT_EQ(VQConfirmDialog::hide_all(), 0);
    EXPECT_TRUE(logged(zindrok::log::kWarn,
                       "vemba_qt::VQConfirmPage::hide_current_widget(): no dialog is showing"));
    EXPECT_FALSE(overlay_raised());
}

TEST_F(OverlayTest, DialogWithoutButtonsIsTakenDownByHideAll) {
    auto* d = new VQConfirmDialog("Checking", "please wait", "", "", true);
    EXPECT_EQ(d->left_button(), nullptr);
    EXPECT_EQ(d->right_button(), nullptr);
    d->show(true);
    EXPECT_EQ(VQConfirmDialog::hide_all(), 0);
    EXPECT_EQ(current(), nullptr);
}

TEST_F(OverlayTest, GrabbedOverlayShowsTheVeilWithTheDialogCentred) {
    const QColor under = main_->content_widget()->palette().color(QPalette::Window);
    dialog("Vemba")->show(false);
    settle();
    const QImage image = grab(main_.get());
    // 80, 80, 80 at alpha 200 over the content.
    auto veiled = [](int channel) { return (80 * 200 + channel * 55) / 255.0; };
    const QColor corner = image.pixelColor(3, 3);
    EXPECT_NEAR(corner.red(), veiled(under.red()), 2.0);
    EXPECT_NEAR(corner.green(), veiled(under.green()), 2.0);
    EXPECT_NEAR(corner.blue(), veiled(under.blue()), 2.0);

    // The dialog: everything that is not the veil.
    const QRect frame =
        bounding_box(image, [&corner](QColor c) { return c.rgb() != corner.rgb(); });
    EXPECT_EQ(frame.width(), 200);
    EXPECT_NEAR(frame.center().x() + 0.5, 200.0, 1.0);
    EXPECT_NEAR(frame.center().y() + 0.5, 200.0, 1.0);
    // The white title on the frame.
    const QRect title = bounding_box(image.copy(frame), [](QColor c) {
        return c.red() > 230 && c.green() > 230 && c.blue() > 230;
    });
    EXPECT_FALSE(title.isNull());
}

TEST_F(OverlayTest, AdoptingTheHostKeepsTheLayers) {
    QWidget* host = main_->overlay_host();
    VQDialog rebuilt(host, nullptr);
    EXPECT_EQ(rebuilt.overlay_host(), host);
    EXPECT_EQ(rebuilt.confirm_page(), main_->confirm_page());
    EXPECT_EQ(rebuilt.content_widget(), main_->content_widget());
}

class ModalDialogTest : public KitTest {};

// Runs `answer` on the modal dialog once its event loop runs.
void answer_when_shown(const std::function<void(VQModalDialog*)>& answer) {
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<VQModalDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            answer_when_shown(answer);
            return;
        }
        answer(dialog);
    });
}

// Presses `keys` on the dialog's focus widget, as the window system would
// deliver them, then closes the dialog if it is still open.
void press_then_close(VQModalDialog* dialog, std::initializer_list<Qt::Key> keys) {
    dialog->activateWindow();
    EXPECT_TRUE(wait_active(dialog));
    for (Qt::Key key : keys) {
        QWidget* target = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, key);
    }
    QTimer::singleShot(0, dialog, [dialog] {
        if (dialog->isVisible()) dialog->close();
    });
}

TEST_F(ModalDialogTest, ResultTellsHowTheDialogEnded) {
    struct Case {
        const char* name;
        const char* check_text;
        std::function<void(VQModalDialog*)> answer;
        int expected;
    };
    const Case cases[] = {
        {"button, box not ticked", "Do not show again",
         [](VQModalDialog* d) { QTest::mouseClick(d->button(), Qt::LeftButton); }, 0},
        {"button, no box", "",
         [](VQModalDialog* d) { QTest::mouseClick(d->button(), Qt::LeftButton); }, 0},
        {"button, box ticked", "Do not show again",
         [](VQModalDialog* d) {
             d->check_box()->setChecked(true);
             QTest::mouseClick(d->button(), Qt::LeftButton);
         },
         1},
        {"close box", "Do not show again", [](VQModalDialog* d) { d->close(); }, 2},
        {"Escape", "Do not show again",
         [](VQModalDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, 3},
        // The keys reach the focused widget; a dialog that is still open
        // after them is closed (2).
        {"Return", "Do not show again",
         [](VQModalDialog* d) { press_then_close(d, {Qt::Key_Return}); }, 0},
        {"Enter, no box", "", [](VQModalDialog* d) { press_then_close(d, {Qt::Key_Enter}); }, 0},
        {"Space ticks the box, Return", "Do not show again",
         [](VQModalDialog* d) {
             press_then_close(d, {Qt::Key_Space, Qt::Key_Return});
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer_when_shown(c.answer);
        EXPECT_EQ(VQModalDialog::show_modal("Vemba", "Vemba keeps running in the tray.", "OK",
                                            c.check_text),
                  c.expected);
    }
}

TEST_F(ModalDialogTest, LaysOutTheButtonAndTheBox) {
    VQModalDialog dialog("Vemba", "text", "OK", "Do not show again", nullptr);
    EXPECT_EQ(dialog.size(), QSize(350, 120));
    EXPECT_EQ(dialog.windowTitle(), "Vemba");
    ASSERT_NE(dialog.button(), nullptr);
    EXPECT_EQ(dialog.button()->geometry(), QRect(250, 88, 90, 25));
    ASSERT_NE(dialog.check_box(), nullptr);
    EXPECT_FALSE(dialog.check_box()->isChecked());
    EXPECT_EQ(dialog.result_code(), VQModalDialog::kOther);

    VQModalDialog bare("Vemba", "text", "", "", nullptr);
    EXPECT_EQ(bare.button(), nullptr);
    EXPECT_EQ(bare.check_box(), nullptr);
}

}  // namespace
}  // namespace vemba_qt::test
