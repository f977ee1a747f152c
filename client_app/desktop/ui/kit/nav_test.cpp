#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "client_app/desktop/ui/kit/kit_test_support.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_nav_link.h"
#include "client_app/desktop/ui/kit/vq_notification_delegate.h"

namespace vemba_qt::test {
namespace {

class NavBarTest : public KitTest {};

bool is_white(QColor c) { return c.red() > 235 && c.green() > 235 && c.blue() > 235; }

TEST_F(NavBarTest, TitleStaysCentredWhicheverButtonsExist) {
    struct Case {
        const char* nav_text;
        const char* func_text;
    };
    const Case cases[] = {{"", ""}, {"Back", ""}, {"", "Edit"}, {"Back", "Edit"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "nav \"" << c.nav_text << "\" func \"" << c.func_text << "\"");
        VQNavBar bar("Contacts", c.nav_text, 3, c.func_text, nullptr);
        bar.resize(320, 45);
        show_and_settle(&bar);
        EXPECT_EQ(bar.height(), 45);
        EXPECT_EQ(bar.nav_button() != nullptr, *c.nav_text != '\0');
        EXPECT_EQ(bar.func_button() != nullptr, *c.func_text != '\0');
        EXPECT_EQ(bar.target_page(), *c.nav_text != '\0' ? 3 : -1);

        // The title's white pixels, leaving out the buttons' own white texts.
        const QImage image = grab(&bar);
        QRect title;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QPoint p(x, y);
                const bool on_button =
                    (bar.nav_button() && bar.nav_button()->geometry().contains(p)) ||
                    (bar.func_button() && bar.func_button()->geometry().contains(p));
                if (!on_button && is_white(image.pixelColor(p))) {
                    title |= QRect(p, QSize(1, 1));
                }
            }
        }
        ASSERT_FALSE(title.isNull());
        // Within half the layout's 5-pixel spacing (the row has it on one side
        // of the title only) and the glyphs' side bearings.
        EXPECT_NEAR((title.left() + title.right() + 1) / 2.0, 160.0, 4.0);
    }
}

TEST_F(NavBarTest, NavigationButtonSwitchesPageBeforeItReportsTheClick) {
    VQNavBar bar("Settings", "Back", 7, "Done", nullptr);
    show_and_settle(&bar);
    std::vector<std::string> order;
    QObject::connect(&bar, &VQNavBar::switch_to,
                     [&](int page) { order.push_back("switch_to " + std::to_string(page)); });
    QObject::connect(&bar, &VQNavBar::nav_btn_clicked, [&] { order.push_back("nav_btn_clicked"); });
    QObject::connect(&bar, &VQNavBar::func_btn_clicked,
                     [&] { order.push_back("func_btn_clicked"); });
    QTest::mouseClick(bar.nav_button(), Qt::LeftButton);
    QTest::mouseClick(bar.func_button(), Qt::LeftButton);
    EXPECT_EQ(order,
              (std::vector<std::string>{"switch_to 7", "nav_btn_clicked", "func_btn_clicked"}));
}

TEST_F(NavBarTest, CentreWidgetFormHasNoTitleAndNoTarget) {
    auto* centre = new QLabel("centre");
    VQNavBar bar(centre, "Edit", nullptr);
    bar.resize(320, 45);
    show_and_settle(&bar);
    EXPECT_EQ(bar.title_label(), nullptr);
    EXPECT_EQ(bar.nav_button(), nullptr);
    EXPECT_EQ(bar.target_page(), -1);
    EXPECT_EQ(centre->parent(), &bar);
    QSignalSpy func(&bar, &VQNavBar::func_btn_clicked);
    QTest::mouseClick(bar.func_button(), Qt::LeftButton);
    EXPECT_EQ(func.count(), 1);
}

class NavLinkTest : public KitTest {};

TEST_F(NavLinkTest, ValueSitsWhereItsPlacementSays) {
    enum Where { kRight, kCentre, kNextToCaption, kLeftOut };
    const struct {
        int placement;
        Where where;
    } cases[] = {{0, kRight}, {1, kCentre}, {2, kNextToCaption}, {5, kLeftOut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "placement " << c.placement);
        VQNavLink link("Phone", "+1 555", 4, c.placement, nullptr);
        link.resize(320, 44);
        show_and_settle(&link);
        const QRect caption = link.caption()->geometry();
        const QRect value = link.value()->geometry();
        const QRect arrow = link.arrow()->geometry();
        EXPECT_EQ(arrow.size(), QSize(9, 13));
        EXPECT_FALSE(link.caution_icon()->isVisible());
        EXPECT_TRUE(link.caption()->isVisible());
        EXPECT_TRUE(link.arrow()->isVisible());
        const int spacing = link.content()->layout()->spacing();
        switch (c.where) {
            case kRight:
                EXPECT_EQ(value.right() + 1 + spacing, arrow.left());
                break;
            case kCentre:
                EXPECT_NEAR((value.left() + value.right() + 1) / 2.0,
                            (caption.right() + 1 + arrow.left()) / 2.0, spacing + 1.0);
                break;
            case kNextToCaption:
                EXPECT_EQ(caption.right() + 1 + spacing, value.left());
                break;
            case kLeftOut:
                EXPECT_FALSE(link.value()->isVisible());
                EXPECT_EQ(link.content()->layout()->indexOf(link.value()), -1);
                break;
        }
        if (c.where != kLeftOut) {
            EXPECT_TRUE(link.value()->isVisible());
            EXPECT_LT(caption.right(), value.left());
            EXPECT_LT(value.right(), arrow.left());
        }
    }
}

TEST_F(NavLinkTest, ClickSwitchesToTheTargetPage) {
    VQNavLink link("Account", "", 12, 0, nullptr);
    show_and_settle(&link);
    QSignalSpy switched(&link, &VQNavLink::switch_to);
    QTest::mouseClick(&link, Qt::LeftButton);
    ASSERT_EQ(switched.count(), 1);
    EXPECT_EQ(switched.at(0).at(0).toInt(), 12);

    link.set_clickable(false);
    QTest::mouseClick(&link, Qt::LeftButton);
    EXPECT_EQ(switched.count(), 1);
}

TEST_F(NavLinkTest, KeyboardReachesAndClicksOnlyAClickableRow) {
    QWidget form;
    auto* column = new QVBoxLayout(&form);
    auto* field = new QLineEdit(&form);
    auto* link = new VQNavLink("Country Code", "+1", 8, 2, &form);
    column->addWidget(field);
    column->addWidget(link);
    show_and_settle(&form);
    QApplication::setActiveWindow(&form);
    QSignalSpy switched(link, &VQNavLink::switch_to);
    const QString normal = link->styleSheet();

    field->setFocus();
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(link->hasFocus());
    EXPECT_NE(link->styleSheet(), normal) << "a focused row looks focused";
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(link, key);
    EXPECT_EQ(switched.count(), 3);
    QTest::keyClick(link, Qt::Key_A);
    EXPECT_EQ(switched.count(), 3);
    field->setFocus();
    EXPECT_EQ(link->styleSheet(), normal);

    link->set_clickable(false);
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_FALSE(link->hasFocus());
}

TEST_F(NavLinkTest, PressedLookOnlyWhileClickable) {
    const QString arrow_normal = "background-image:url(:/images/arrow_normal.png);";
    const QString arrow_pressed = "background-image:url(:/images/arrow_pressed.png);";
    const QString caption_blue = "font-weight:bold;font-size:11px;border:0px;color:#385588;";
    const QString caption_white = "font-weight:bold;font-size:11px;border:0px;color:white;";
    VQNavLink link("Account", "Ann", 12, 0, nullptr);
    show_and_settle(&link);
    QTest::mousePress(&link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(link.arrow()->styleSheet(), arrow_pressed);
    EXPECT_EQ(link.caption()->styleSheet(), caption_white);
    QTest::mouseRelease(&link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(link.arrow()->styleSheet(), arrow_normal);
    EXPECT_EQ(link.caption()->styleSheet(), caption_blue);

    link.set_clickable(false);
    QTest::mousePress(&link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(link.arrow()->styleSheet(), arrow_normal);
    QTest::mouseRelease(&link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));

    link.use_disabled_style();
    EXPECT_EQ(link.caption()->styleSheet(),
              "font-weight:bold;font-size:11px;border:0px;color:#b9b9b9;");
    EXPECT_EQ(link.value()->styleSheet(), "font-weight:bold;color:#b9b9b9;");
    link.use_enabled_style();
    EXPECT_EQ(link.caption()->styleSheet(), caption_blue);
    EXPECT_EQ(link.value()->styleSheet(), "font-weight:bold;color:black;");
}

class NotificationDelegateTest : public KitTest {};

TEST_F(NotificationDelegateTest, AnnouncesTheBadgeTextAfterEveryChange) {
    VQNotificationDelegate delegate(nullptr);
    QSignalSpy badge(&delegate, &VQNotificationDelegate::set_notification);
    delegate.set_count(0);
    delegate.set_count(3);
    delegate.add_count(-5);
    delegate.clear_count();
    ASSERT_EQ(badge.count(), 4);
    EXPECT_EQ(badge.at(0).at(0).toString(), "");
    EXPECT_EQ(badge.at(1).at(0).toString(), "3");
    EXPECT_EQ(badge.at(2).at(0).toString(), "-2");
    EXPECT_EQ(badge.at(3).at(0).toString(), "");
}

}  // namespace
}  // namespace vemba_qt::test
