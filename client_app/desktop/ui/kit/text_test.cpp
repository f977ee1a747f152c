#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "client_app/desktop/ui/kit/kit_test_support.h"
#include "client_app/desktop/ui/kit/label_factory.h"
#include "client_app/desktop/ui/kit/plain_text.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_edit.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/kit/vq_line_edit.h"
#include "client_app/desktop/ui/kit/vq_modal_dialog.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_nav_link.h"
#include "client_app/desktop/ui/kit/vq_plain_text_edit.h"
#include "client_app/desktop/ui/kit/vq_prof_link.h"
#include "client_app/desktop/ui/kit/vq_progress_dialog.h"

namespace vemba_qt::test {
namespace {

const char kHintSheet[] =
    "font-weight:bold;font-size:13px;border:0px;color:#68707a;text-align:left;";
const char kTextSheet[] =
    "font-weight:bold;font-size:13px;border:0px;color:#000000;text-align:left;";

// The darkest grey level drawn in the widget: the colour of its text.
int darkest(QWidget* widget) {
    const QImage image = grab(widget);
    int level = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            level = std::min(level, qGray(image.pixel(x, y)));
        }
    }
    return level;
}

// Two edits in an active window; the first has the focus.
class EditTest : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        auto* column = new QVBoxLayout(&window_);
        first_ = new VQEdit("First name", &window_);
        second_ = new VQEdit("Last name", &window_);
        column->addWidget(first_);
        column->addWidget(second_);
        window_.resize(240, 80);
        show_and_settle(&window_);
        QApplication::setActiveWindow(&window_);
        first_->setFocus(Qt::OtherFocusReason);
        settle();
    }

    QWidget window_;
    VQEdit* first_ = nullptr;
    VQEdit* second_ = nullptr;
};

TEST_F(EditTest, ShowsAGreyHintUntilTextArrivesInBlack) {
    EXPECT_EQ(second_->text(), "");
    EXPECT_EQ(second_->QLineEdit::text(), "Last name");
    EXPECT_EQ(second_->styleSheet(), kHintSheet);
    EXPECT_EQ(second_->maxLength(), 64);
    EXPECT_EQ(second_->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(darkest(second_), qGray(0x68, 0x70, 0x7a));

    second_->setText("Smith");
    EXPECT_EQ(second_->text(), "Smith");
    EXPECT_EQ(second_->styleSheet(), kTextSheet);
    EXPECT_LT(darkest(second_), 0x40);
}

TEST_F(EditTest, FocusClearsTheHintAndBlanksRestoreIt) {
    QSignalSpy focus_in(second_, &VQEdit::focusIn);
    QTest::keyClick(first_, Qt::Key_Tab);
    ASSERT_TRUE(second_->hasFocus());
    EXPECT_EQ(focus_in.count(), 1);
    EXPECT_EQ(second_->QLineEdit::text(), "");
    EXPECT_EQ(second_->styleSheet(), kTextSheet);

    QTest::keyClicks(second_, "   ");
    QTest::keyClick(second_, Qt::Key_Return);  // editing finished with blanks only
    EXPECT_TRUE(second_->showing_hint());
    EXPECT_EQ(second_->text(), "");
    EXPECT_EQ(second_->QLineEdit::text(), "Last name");
    EXPECT_EQ(second_->styleSheet(), kHintSheet);
}

TEST_F(EditTest, AHintLongerThanTheFieldEndsInAnEllipsisAndComesBackWhole) {
    second_->setFixedWidth(50);
    settle();
    const QString shown = second_->QLineEdit::text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(QString("Last name").startsWith(shown.chopped(1)));
    EXPECT_LE(second_->fontMetrics().horizontalAdvance(shown), second_->contentsRect().width());
    EXPECT_EQ(second_->text(), "");
    // The hint's style, at the smallest size a hint is drawn at before it is
    // elided.
    EXPECT_EQ(second_->styleSheet(), QString(kHintSheet) + "font-size:10px;");
    EXPECT_EQ(QFontInfo(second_->font()).pixelSize(), 10);

    second_->setFixedWidth(200);
    settle();
    EXPECT_EQ(second_->QLineEdit::text(), "Last name");
    EXPECT_EQ(second_->styleSheet(), kHintSheet);
}

// A hint a little too long for its field is drawn smaller and read whole;
// only one that does not fit at the smallest size is elided.
TEST_F(EditTest, AHintTooLongForItsFieldIsDrawnSmallerBeforeItIsElided) {
    QFont face = second_->font();
    face.setPixelSize(13);
    // The field's width for a room (QLineEdit keeps 2 px each side of it).
    const int wide = QFontMetrics(face).horizontalAdvance("Last name") + 4;
    struct Case {
        int width;
        bool whole;
        int smallest_px, largest_px;
    };
    const Case cases[] = {
        {wide + 4, true, 13, 13},
        {wide - 3, true, 10, 12},
        {50, false, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        second_->setFixedWidth(c.width);
        settle();
        const QString shown = second_->QLineEdit::text();
        EXPECT_EQ(shown == "Last name", c.whole) << shown.toStdString();
        const int px = QFontInfo(second_->font()).pixelSize();
        EXPECT_GE(px, c.smallest_px);
        EXPECT_LE(px, c.largest_px);
        EXPECT_LE(second_->fontMetrics().horizontalAdvance(shown), c.width - 4);
        EXPECT_TRUE(second_->showing_hint());
    }
    // Typing is at the style's own size.
    QTest::keyClick(first_, Qt::Key_Tab);
    QTest::keyClicks(second_, "L");
    EXPECT_EQ(second_->styleSheet(), kTextSheet);
    EXPECT_EQ(QFontInfo(second_->font()).pixelSize(), 13);
}

TEST_F(EditTest, UserWhoTypesTheHintKeepsIt) {
    QTest::keyClick(first_, Qt::Key_Tab);
    QTest::keyClicks(second_, "Last name");
    QTest::keyClick(second_, Qt::Key_Return);
    EXPECT_EQ(second_->text(), "Last name");

    // Coming back selects the text instead of clearing it as a hint.
    QTest::keyClick(second_, Qt::Key_Backtab);
    ASSERT_TRUE(first_->hasFocus());
    QTest::keyClick(first_, Qt::Key_Tab);
    EXPECT_EQ(second_->text(), "Last name");
    EXPECT_EQ(second_->selectedText(), "Last name");
}

TEST_F(EditTest, TabSelectsAllAtOnceAndAClickSelectsAllOnRelease) {
    second_->setText("Smith");
    QTest::keyClick(first_, Qt::Key_Tab);
    ASSERT_TRUE(second_->hasFocus());
    EXPECT_EQ(second_->selectedText(), "Smith");

    first_->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(second_->hasSelectedText());
    QTest::mousePress(second_, Qt::LeftButton);
    ASSERT_TRUE(second_->hasFocus());
    EXPECT_FALSE(second_->hasSelectedText());
    QTest::mouseRelease(second_, Qt::LeftButton);
    EXPECT_EQ(second_->selectedText(), "Smith");
}

TEST_F(EditTest, CutsTextAtSixtyFourCharacters) {
    second_->setText(QString(70, 'x'));
    EXPECT_EQ(second_->text(), QString(64, 'x'));
}

TEST_F(EditTest, ReadOnlyEditStaysGreyAndClicksWhenClickable) {
    second_->setReadOnly(true);
    second_->setText("+1 555 0100");
    EXPECT_EQ(second_->styleSheet(), kHintSheet);
    second_->set_clickable(true);
    EXPECT_EQ(second_->cursor().shape(), Qt::PointingHandCursor);
    QSignalSpy clicked(second_, &VQEdit::clicked);
    QTest::mouseClick(second_, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    second_->set_clickable(false);
    QTest::mouseClick(second_, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

class LineEditTest : public KitTest {};

TEST_F(LineEditTest, ClickOnTheCaptionFocusesTheFieldAndSelectsItsText) {
    VQLineEdit row("Name", "Your name", nullptr);
    row.setText("Ann");
    row.resize(300, 44);
    show_and_settle(&row);
    QApplication::setActiveWindow(&row);
    QSignalSpy focus_in(&row, &VQLineEdit::focusIn);
    row.edit()->clearFocus();
    ASSERT_FALSE(row.edit()->hasFocus());
    QTest::mouseClick(row.caption(), Qt::LeftButton);  // the caption passes the click on to the row
    EXPECT_TRUE(row.edit()->hasFocus());
    EXPECT_EQ(row.edit()->selectedText(), "Ann");
    EXPECT_GE(focus_in.count(), 1);
    EXPECT_EQ(row.text(), "Ann");

    row.set_cursor_position(10);  // beyond the text: ignored
    EXPECT_LE(row.cursor_position(), 3);
    row.clear();
    EXPECT_EQ(row.text(), "");
    EXPECT_TRUE(row.edit()->showing_hint());
}

TEST_F(LineEditTest, ReadOnlyRowIsNotClickable) {
    VQLineEdit row("Phone", "", nullptr);
    row.set_read_only(true);
    EXPECT_FALSE(row.clickable());
    EXPECT_EQ(row.cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(row.edit()->isReadOnly());
    row.set_read_only(false);
    EXPECT_TRUE(row.clickable());
    EXPECT_EQ(row.cursor().shape(), Qt::PointingHandCursor);
}

class PlainTextEditTest : public KitTest {};

TEST_F(PlainTextEditTest, KeepsAtMostMaxLengthCharactersWithTheCursorAtTheEnd) {
    const struct {
        int max_length;
        int kept;
    } cases[] = {{160, 160}, {-1, 200}, {0, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_length);
        VQPlainTextEdit edit(nullptr);
        edit.max_length = c.max_length;
        edit.insertPlainText(QString(100, 'a') + QString(100, 'b'));  // as a paste does
        EXPECT_EQ(edit.toPlainText().size(), c.kept);
        EXPECT_EQ(edit.toPlainText(), (QString(100, 'a') + QString(100, 'b')).left(c.kept));
        EXPECT_TRUE(edit.textCursor().atEnd());
    }
}

class LabelTest : public KitTest {};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

TEST_F(LabelTest, ElidesAtTheRightAndAsksForTheFullWidth) {
    const QString full = "A caption far too long for its label";
    QWidget window;
    auto* narrow = new VQLabel(&window);
    narrow->setGeometry(0, 0, 80, 20);
    narrow->set_elided_text(full);
    window.resize(100, 30);
    show_and_settle(&window);

    // The full width and a pixel of slack either side of the rounding.
    EXPECT_EQ(narrow->sizeHint().width(), narrow->fontMetrics().horizontalAdvance(full) + 2);
    EXPECT_TRUE(narrow->text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(full.startsWith(narrow->text().chopped(1)));
    EXPECT_LE(narrow->fontMetrics().horizontalAdvance(narrow->text()), 80);

    // A layout with room shows it whole.
    QWidget roomy;
    auto* row = new QHBoxLayout(&roomy);
    auto* whole = new VQLabel(&roomy);
    whole->set_elided_text(full);
    row->addWidget(whole);
    row->addStretch(1);
    roomy.resize(600, 40);
    show_and_settle(&roomy);
    EXPECT_EQ(whole->text(), full);
}

TEST_F(LabelTest, PaintsOncePerUpdate) {
    QWidget window;
    auto* label = new VQLabel(&window);
    label->setGeometry(0, 0, 80, 20);
    label->set_elided_text("A caption far too long for its label");
    window.resize(100, 30);
    show_and_settle(&window);
    PaintCounter counter;
    label->installEventFilter(&counter);
    label->repaint();
    settle();
    EXPECT_EQ(counter.paints, 1);
}

TEST_F(LabelTest, PartialRepaintKeepsTheTextElidedToTheWholeLabel) {
    QWidget window;
    auto* label = new VQLabel(&window);
    label->setGeometry(0, 0, 120, 20);
    label->set_elided_text("A caption far too long for its label");
    window.resize(140, 30);
    show_and_settle(&window);
    const QString shown = label->text();
    QImage partial(label->size(), QImage::Format_ARGB32);
    label->render(&partial, QPoint(), QRegion(0, 0, 20, 20));
    EXPECT_EQ(label->text(), shown);
}

TEST_F(LabelTest, ShowsTheLastTextGivenAnEmptyOneIncluded) {
    QWidget window;
    auto* label = new VQLabel(&window);
    label->setGeometry(0, 0, 200, 20);
    window.resize(220, 30);
    show_and_settle(&window);
    for (const char* text : {"Ann Lee", "", "Bob", "", ""}) {
        label->set_elided_text(text);
        settle();
        EXPECT_EQ(label->text().toStdString(), text);
    }
}

TEST_F(LabelTest, ClicksUnlessMadeUnclickable) {
    VQLabel* label = create_support_link_label(nullptr);
    std::unique_ptr<VQLabel> owner(label);
    EXPECT_EQ(label->text(), QString("support center") + QChar(0x00BB));
    EXPECT_EQ(label->styleSheet(), "color:rgb(45, 111, 174);");
    label->resize(120, 20);
    show_and_settle(label);
    QSignalSpy clicked(label, &VQLabel::clicked);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    label->set_clickable(false);
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

class ProfLinkTest : public KitTest {};

TEST_F(ProfLinkTest, ArrowShowsThePressedPictureWhileHeldAndTheRowClicks) {
    VQProfLink link(nullptr);
    link.set_texts("Ann Smith", "+1 555 0100", "ann@example.org");
    link.resize(300, 80);
    show_and_settle(&link);
    const QImage normal(":/images/arrow_normal.png");
    const QImage pressed(":/images/arrow_pressed.png");
    EXPECT_EQ(image_box(grab(&link), normal).size(), QSize(9, 13));

    QSignalSpy clicked(&link, &VQLinkItem::clicked);
    QTest::mousePress(&link, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(image_box(grab(&link), pressed).size(), QSize(9, 13));
    QTest::mouseRelease(&link, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(image_box(grab(&link), normal).size(), QSize(9, 13));
}

class PlainTextTest : public KitTest {};

// Names, numbers, addresses and messages from peers and the service reach
// these widgets: each shows them as they came, never read as markup.
TEST_F(PlainTextTest, EveryWidgetThatShowsPeerOrServiceTextShowsItAsText) {
    const QString markup = "<b>Bo</b><br><img src=r.png>&amp;";
    auto labels_showing = [&](QWidget* widget) {
        QList<QLabel*> found;
        for (QLabel* label : widget->findChildren<QLabel*>())
            if (label->text().contains(markup)) found << label;
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->text().contains(markup))
            found << label;
        return found;
    };
    QWidget holder;
    std::vector<std::pair<const char*, QWidget*>> widgets;
    auto* name = new VQLabel(&holder);
    name->setText(markup);
    widgets.emplace_back("name label", name);
    widgets.emplace_back("confirm dialog", new VQConfirmDialog(markup, markup, "OK", "", true));
    widgets.emplace_back("modal dialog", new VQModalDialog(markup, markup, "OK", "", nullptr));
    auto* progress = new VQProgressDialog(&holder);
    progress->set_text(markup);
    widgets.emplace_back("progress dialog", progress);
    auto* profile = new VQProfLink(&holder);
    profile->set_texts(markup, markup, markup);
    widgets.emplace_back("profile row", profile);
    widgets.emplace_back("navigation bar", new VQNavBar(markup, "Back", 0, "", &holder));
    auto* link = new VQNavLink(markup, markup, 0, 0, &holder);
    widgets.emplace_back("navigation link", link);
    for (const auto& [what, widget] : widgets) {
        SCOPED_TRACE(what);
        const QList<QLabel*> labels = labels_showing(widget);
        EXPECT_FALSE(labels.isEmpty());
        for (QLabel* label : labels) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    // A tool tip reads markup whenever the text looks like some: it gets the
    // text escaped.
    QTextDocument tip;
    tip.setHtml(plain_tool_tip(markup));
    EXPECT_EQ(tip.toPlainText(), markup);
    for (const auto& [what, widget] : widgets)
        if (!widget->parent()) delete widget;
}

class ProgressDialogTest : public KitTest {};

TEST_F(ProgressDialogTest, ReachingTheMaximumClosesWithoutCanceled) {
    VQProgressDialog dialog(nullptr);
    EXPECT_EQ(dialog.size(), QSize(400, 150));
    EXPECT_EQ(dialog.windowTitle(), "Vemba Updater");
    QSignalSpy canceled(&dialog, &VQProgressDialog::canceled);
    dialog.set_range(0, 100);
    show_and_settle(&dialog);
    dialog.set_value(50);
    EXPECT_TRUE(dialog.isVisible());
    dialog.set_value(100);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(canceled.count(), 0);
}

TEST_F(ProgressDialogTest, ClosingBeforeTheEndEmitsCanceledOnce) {
    const struct {
        const char* how;
        bool by_button;
    } cases[] = {{"close box", false}, {"Cancel button", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        VQProgressDialog dialog(nullptr);
        QSignalSpy canceled(&dialog, &VQProgressDialog::canceled);
        dialog.set_range(0, 100);
        show_and_settle(&dialog);
        dialog.set_value(50);
        if (c.by_button) {
            auto* cancel = dialog.findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(cancel->text(), "Cancel");
            QTest::mouseClick(cancel, Qt::LeftButton);
        } else {
            dialog.close();
        }
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(canceled.count(), 1);
    }
}

class LabelFactoryTest : public KitTest {};

TEST_F(LabelFactoryTest, LabelsCarryTheirTextsAndLooks) {
    QWidget parent;
    QLabel* prompt = create_support_prompt_label(&parent);
    EXPECT_EQ(prompt->text(), "Having problems? Please visit our");
    EXPECT_EQ(prompt->styleSheet(), "font-size:13px;font-weight:normal;color:rgb(95,107,122);");
    QLabel* title = create_title_label("Welcome", &parent);
    EXPECT_EQ(title->styleSheet(), "font-size:18px;font-weight:bold;color:black");
    QLabel* centred = create_centered_label("Check your phone", true, &parent);
    EXPECT_TRUE(centred->wordWrap());
    EXPECT_TRUE(centred->sizePolicy().hasHeightForWidth());
    for (QLabel* label : {prompt, title, centred}) {
        EXPECT_EQ(label->parent(), &parent);
        EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    }
}

}  // namespace
}  // namespace vemba_qt::test
