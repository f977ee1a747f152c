#include "client_app/desktop/ui/pages/vq_invite_landing_page.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/button_factory.h"

namespace vemba_qt {

namespace {
constexpr int kPageId = 104;
// From this width on the explanation takes the larger font.
constexpr int kWideWidth = 300;
}  // namespace

VQInviteLandingPage::VQInviteLandingPage(zindrok::vemba_pc::VembaEngine* engine,
                                         VQTabWidget* tab_widget)
    : VQTabPage(engine, kPageId, tab_widget) {
    set_nav_bar(tr("Invite"), QString(), QString(), true);
    QWidget* panel = content_panel();
    panel->setStyleSheet("background-color:white");
    explanation_ =
        new QLabel(tr("Invite your friends to Vemba!\r\nAs soon as they register, you can "
                      "video call them from your Vemba Contacts list."),
                   panel);
    explanation_->setWordWrap(true);
    explanation_->setAlignment(Qt::AlignCenter);
    email_ = create_long_button(panel);
    email_->setText(tr("Invite via e-mail"));
    sms_ = create_long_button(panel);
    sms_->setText(tr("Invite via SMS"));
    logo_ = new QLabel(panel);
    logo_->setFixedSize(121, 36);
    logo_->setStyleSheet(
        "background-image:url(:/images/vemba_logo.png);background-repeat:no-repeat;");
    logo_->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(explanation_);
    layout->addStretch(1);
    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(15);
    buttons->addWidget(email_);
    buttons->addWidget(sms_);
    layout->addLayout(buttons);
    layout->addStretch(1);
    layout->addWidget(logo_, 0, Qt::AlignHCenter);

    QFrame* bottom_bar = add_header_bar();
    bottom_bar->setFixedHeight(25);
    bottom_bar->setStyleSheet(
        "  border-image: url(:/images/call_screen_bottom_bar.png) 1 1 1 1 stretch;  border:1px;");

    connect(email_, &QPushButton::clicked, this, &VQInviteLandingPage::handle_invite_via_email);
    connect(sms_, &QPushButton::clicked, this, &VQInviteLandingPage::handle_invite_via_sms);
    if (engine != nullptr)
        engine->contacts.on_invite_display_main = [this] {
            set_front_page(VQSlidingStackedWidget::immediate);
            return 0;
        };
}

void VQInviteLandingPage::handle_invite_via_email() {
    if (engine() != nullptr) engine()->contacts.invite_email_selection();
}

void VQInviteLandingPage::handle_invite_via_sms() {
    if (engine() != nullptr) engine()->contacts.invite_sms_selection();
}

void VQInviteLandingPage::resizeEvent(QResizeEvent* event) {
    VQTabPage::resizeEvent(event);
    explanation_->setStyleSheet(event->size().width() >= kWideWidth
                                    ? "  font-size: 18px;  padding: 0px;"
                                    : "  font-size: 15px;  padding: 0px;");
}

}  // namespace vemba_qt
