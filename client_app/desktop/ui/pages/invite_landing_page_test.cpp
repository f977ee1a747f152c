// The invite landing page in the main window: the core brings it forward
// (35039), its buttons ask for the e-mail and SMS candidates (30051, 30065)
// the explanation's font follows the width and the logo fills its place.
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>
#include <cstdlib>

#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_invite_landing_page.h"
#include "client_app/desktop/ui/tabs/vq_tab_page.h"

namespace vemba_qt::test {
namespace {

namespace ev = zindrok::xmpp::event;
namespace msg = zindrok::xmpp::message;

class InviteLandingPageTest : public PageTest {
  protected:
    VQInviteLandingPage* page() { return static_cast<VQInviteLandingPage*>(VQPage::page(104)); }
};

TEST_F(InviteLandingPageTest, TheCoreBringsItForwardAndItsButtonsAskForCandidates) {
    post_event<ev::INVITE_DISPLAY_MAIN_TYPE>();
    settle();
    EXPECT_EQ(VQTabPage::current_page_id(), 104);
    save_artifact("invite_landing");
    requests();
    // No guard against a second press.
    for (QPushButton* button :
         {page()->email_button(), page()->email_button(), page()->sms_button()})
        QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_EQ(request_types(), (std::vector<int32_t>{msg::INVITE_EMAIL_SELECTION_TYPE,
                                                     msg::INVITE_EMAIL_SELECTION_TYPE,
                                                     msg::INVITE_SMS_SELECTION_TYPE}));
    post_event<ev::INVITE_DISPLAY_MAIN_TYPE>();
    settle();
    EXPECT_EQ(VQTabPage::current_page_id(), 104);
}

TEST_F(InviteLandingPageTest, TheExplanationTakesTheLargerFontFrom300Pixels) {
    post_event<ev::INVITE_DISPLAY_MAIN_TYPE>();
    settle();
    ASSERT_TRUE(page()->isVisible());
    struct Case {
        int width;
        const char* size;
    };
    for (const Case& c : {Case{299, "font-size: 15px"}, Case{300, "font-size: 18px"},
                          Case{200, "font-size: 15px"}, Case{420, "font-size: 18px"}}) {
        SCOPED_TRACE(c.width);
        page()->resize(c.width, page()->height());
        ASSERT_EQ(page()->width(), c.width);
        EXPECT_TRUE(page()->explanation_label()->styleSheet().contains(c.size))
            << page()->explanation_label()->styleSheet().toStdString();
    }
}

TEST_F(InviteLandingPageTest, TheLogoFillsItsPlaceCentredUnderTheButtons) {
    post_event<ev::INVITE_DISPLAY_MAIN_TYPE>();
    settle();
    QLabel* logo = page()->logo_label();
    ASSERT_TRUE(logo->isVisible());
    // What the logo paints on the page's white ground.
    const QRect drawn =
        bounding_box(grab(logo), [](QColor c) { return c.alpha() > 0 && c != Qt::white; });
    ASSERT_FALSE(drawn.isNull());
    EXPECT_GE(drawn.width(), logo->width() * 3 / 4) << "only a corner of the logo is drawn";
    EXPECT_LE(std::abs(drawn.center().x() - logo->rect().center().x()), 4)
        << "drawn from " << drawn.left() << " to " << drawn.right() << " of " << logo->width();
    const QPoint page_centre = page()->mapToGlobal(page()->rect().center());
    const QPoint logo_centre = logo->mapToGlobal(logo->rect().center());
    EXPECT_LE(std::abs(logo_centre.x() - page_centre.x()), 1);
}

}  // namespace
}  // namespace vemba_qt::test
