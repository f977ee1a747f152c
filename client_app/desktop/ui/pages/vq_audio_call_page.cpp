#include "client_app/desktop/ui/pages/vq_audio_call_page.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_graphic_button.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/pages/vq_calling_session.h"
#include "client_app/desktop/ui/pages/vq_video_call_page.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

namespace {

constexpr int kPageId = 2;
const char kHandleCallError[] = "vemba_qt::VQAudioCallPage::handle_call_error";
const char kNameStyle[] =
    "QLabel {  border:0px;  text-align:center;  font-size:34px;  color:white;  "
    "border-image:url(:/images/confirm_dialog_bg.png) 0 0 0 0 stretch;}";
const char kStatusStyle[] =
    "QLabel {  border: 0px;  text-align:center;  font-size:16px;  color:white;  "
    "border-image:url(:/images/confirm_dialog_bg.png) 0 0 0 0 stretch;}";

QString utf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

// A checkable call button with its picture over its text.
QPushButton* make_call_button(const QString& text, const QString& normal, const QString& pressed,
                              const QString& disabled, QWidget* parent) {
    QPushButton* button = create_checkable_button(parent);
    auto state = [](const QString& selector, const QString& image) {
        // Dark text: it stands under the picture, on the white button row.
        return QString(
                   "QPushButton%1{  border:0px;  font-size:13px;  font-weight:bold;  color:#1f2933;"
                   "  padding-top:75px;  background-image:url(%2);"
                   "  background-position:center;  background-repeat:no-repeat;}")
            .arg(selector, image);
    };
    QString sheet = state("", normal) + state(":pressed", pressed) + state(":checked", pressed);
    if (!disabled.isEmpty()) sheet += state(":disabled", disabled);
    button->setStyleSheet(sheet);
    button->setText(text);
    button->setFixedSize(93, 109);
    return button;
}

}  // namespace

VQAudioCallPage::VQAudioCallPage(zindrok::vemba_pc::VembaEngine* engine, VQCallingSession* session,
                                 QWidget* parent)
    : VQAbstractCallPage(engine, kPageId, session, parent) {
    auto* top = new QFrame(this);
    top->setFixedHeight(96);
    top->setStyleSheet(
        "QFrame{  border-image:url(:/images/audio_call_bar_top.png) 1 1 1 1 stretch;  "
        "border:1px;}");
    auto* top_layout = new QVBoxLayout(top);
    top_layout->setContentsMargins(0, 20, 0, 5);
    top_layout->setSpacing(5);
    name_label_ = new VQLabel(top);
    name_label_->setObjectName("call_name");
    name_label_->setStyleSheet(kNameStyle);
    name_label_->setAlignment(Qt::AlignHCenter);
    name_label_->set_clickable(false);
    status_label()->setParent(top);
    status_label()->setStyleSheet(kStatusStyle);
    status_label()->setAlignment(Qt::AlignHCenter);
    top_layout->addWidget(name_label_);
    top_layout->addWidget(status_label());

    auto* top_bar = new QLabel(this);
    top_bar->setFixedHeight(19);
    top_bar->setStyleSheet(
        "  border-image: url(:/images/call_screen_top_bar.png) 1 1 1 1 stretch;  border:1px;");
    auto* bottom_bar = new QLabel(this);
    bottom_bar->setFixedHeight(19);
    bottom_bar->setStyleSheet(
        "  border-image: url(:/images/call_screen_bottom_bar.png) 1 1 1 1 stretch;  border:1px;");
    white_area_ = new QLabel(this);
    white_area_->setStyleSheet("background-color:white;");

    button_row_ = new QWidget(this);
    button_row_->setObjectName("call_buttons");
    button_row_->setStyleSheet("  background-color: white;");
    mute_button_ = make_call_button(tr("Mute"), ":/images/Audio_Call_Mute_Normal.png",
                                    ":/images/Audio_Call_Mute_Pressed.png", QString(), button_row_);
    video_button_ = make_call_button(tr("Video"), ":/images/Audio_Call_Video_Normal.png",
                                     ":/images/Audio_Call_Video_Pressed.png",
                                     ":/images/Audio_Call_Video_Disable.png", button_row_);
    connect(mute_button_, &QAbstractButton::clicked, this, &VQAbstractCallPage::toggle_mute);
    connect(video_button_, &QAbstractButton::clicked, this, &VQAudioCallPage::add_video);
    button_layout_ = new QHBoxLayout(button_row_);
    button_layout_->setContentsMargins(0, 0, 0, 0);
    button_layout_->setSpacing(0);
    button_layout_->addStretch(1);
    button_layout_->addWidget(mute_button_, 0, Qt::AlignCenter);
    button_layout_->addWidget(video_button_, 0, Qt::AlignCenter);
    button_layout_->addStretch(1);

    end_button_ = create_end_call_button(this);
    connect(end_button_, &QAbstractButton::clicked, this, &VQAbstractCallPage::terminate_call);
    auto* bottom = new QFrame(this);
    bottom->setFixedHeight(96);
    bottom->setStyleSheet(
        "QFrame{  border-image:url(:/images/audio_call_bar_bottom.png) 1 1 1 1 stretch;  "
        "border:1px;}");
    auto* bottom_layout = new QHBoxLayout(bottom);
    bottom_layout->setContentsMargins(15, 10, 15, 10);
    bottom_layout->setSpacing(0);
    end_button_->setParent(bottom);
    bottom_layout->addWidget(end_button_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(top_bar);
    layout->addWidget(white_area_, 1);
    layout->addWidget(button_row_, 1);
    layout->addWidget(bottom_bar);
    layout->addWidget(bottom);

    if (engine == nullptr) return;
    store_shown_callbacks();
    auto& call = engine->call;
    call.on_send_call_invitation = [this](const std::string& name, const std::string& account) {
        return handle_send_call_invitation(name, account);
    };
    call.on_send_call_accepted = [this] { return handle_send_call_accepted(); };
    call.on_audio_in_initialization = [this] { return handle_audio_in_initialization(); };
    call.on_audio_in_progress = [this](const std::string& name, const std::string& account,
                                       bool muted) {
        return handle_audio_in_progress(name, account, muted);
    };
    call.on_call_error = [this](const std::string& key) { return handle_call_error(key); };
}

void VQAudioCallPage::store_shown_callbacks() {
    auto& call = engine()->call;
    call.on_missed_call = [this] { return handle_missed_call(); };
    call.on_audio_mode_changed = [this](bool muted) { return handle_audio_mode_changed(muted); };
    call.on_call_disconnecting = [this] { return handle_call_disconnecting(); };
}

QString VQAudioCallPage::duration_text(int seconds) {
    if (seconds < 3600) return QString::asprintf("%02d:%02d", seconds / 60, seconds % 60);
    return QString::asprintf("%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

QString VQAudioCallPage::error_text(const std::string& key) {
    static const struct {
        const char* key;
        const char* text;
    } kTexts[] = {
        {"call_str_network_error",
         QT_TR_NOOP("Vemba requires a network connection to make calls.")},
        {"call_str_insufficient_network_error",
         QT_TR_NOOP(
             "Your network connection is too low to Vemba right now. Please try again later.")},
        {"call_str_vemba_server_error",
         QT_TR_NOOP(
             "The phone is having trouble accessing Vemba's servers. Please try again later.")},
        {"call_str_incomptiable_client_error",
         QT_TR_NOOP(
             "One of the two calling parties has an old version of Vemba. Please check if an "
             "update is available.")},
        {"call_str_incorrect_credential",
         QT_TR_NOOP("Vemba was unable to validate your account. If this problem persists, please "
                    "uninstall and reinstall the application.")},
        {"call_str_no_premium_contact",
         QT_TR_NOOP("The phone number you are calling is not registered on Vemba")},
    };
    for (const auto& entry : kTexts)
        if (key == entry.key) return tr(entry.text);
    return tr("Oops... Vemba error. Please try again later.");
}

void VQAudioCallPage::set_name(const std::string& display_name) {
    name_label_->set_elided_text(utf8(display_name));
}

int VQAudioCallPage::handle_send_call_invitation(const std::string& display_name,
                                                 const std::string& account_id) {
    white_area_->show();
    button_row_->hide();
    set_peer(account_id, display_name);
    set_name(display_name);
    status_label()->setText(tr("dialing..."));
    set_front_page(kPageId, VQSlidingStackedWidget::immediate);
    return 0;
}

int VQAudioCallPage::handle_send_call_accepted() {
    status_label()->setText(tr("connecting"));
    return 0;
}

int VQAudioCallPage::handle_audio_in_initialization() {
    if (session() != nullptr)
        session()->set_callback([this](int seconds) { update_call_duration(seconds); });
    return 0;
}

int VQAudioCallPage::handle_audio_in_progress(const std::string& display_name,
                                              const std::string& account_id, bool) {
    white_area_->hide();
    button_row_->show();
    set_peer(account_id, display_name);
    set_name(display_name);
    const int seconds = session() != nullptr ? session()->seconds() : 0;
    if (session() != nullptr) {
        if (seconds > 0 && session()->rotation() > 0) {
            // Back from video with a turned picture: upright again.
            session()->set_rotation(0);
            set_video_rotation(0);
        } else if (seconds == 0) {
            session()->start(VQCallingSession::kTickMs);
        }
    }
    if (auto* video_page = qobject_cast<VQVideoCallPage*>(VQPage::page(3)))
        video_page->stop_render_timer();
    video_button_->setChecked(false);
    if (engine() != nullptr) engine()->call.video_sending = false;
    update_call_duration(seconds);
    set_front_page(kPageId, VQSlidingStackedWidget::immediate);
    return 0;
}

void VQAudioCallPage::update_call_duration(int seconds) {
    status_label()->setText(duration_text(seconds));
}

int VQAudioCallPage::handle_missed_call() {
    if (engine() != nullptr) engine()->call.clear_missed_call();
    auto* dialog = new VQConfirmDialog(
        "No Answer", QString("%1 did not answer. Try again later.").arg(utf8(peer_display_name())),
        tr("OK"), QString(), true);
    dialog->show(false);
    return 0;
}

int VQAudioCallPage::handle_call_error(const std::string& key) {
    ZK_LOG_ERROR(win_ui, "%s(): orig error_msg=%s", kHandleCallError, key.c_str());
    const QString text = error_text(key);
    ZK_LOG_ERROR(win_ui, "%s(): displayed msg=%s", kHandleCallError, text.toUtf8().constData());
    auto* dialog = new VQConfirmDialog(tr("Error"), text, tr("OK"), QString(), true);
    connect(dialog, &VQConfirmDialog::left_button_clicked, this,
            &VQAudioCallPage::acknowledge_call_error);
    dialog->show(false);
    return 0;
}

int VQAudioCallPage::add_video() {
    if (engine() != nullptr) engine()->call.add_video(peer_account_id());
    return 0;
}

void VQAudioCallPage::acknowledge_call_error() {
    if (engine() != nullptr) engine()->call.acknowledge_call_error();
}

void VQAudioCallPage::showEvent(QShowEvent* event) {
    if (engine() != nullptr) {
        store_shown_callbacks();
        mute_button_->setChecked(engine()->call.muted);
        video_button_->setChecked(engine()->call.video_sending);
    }
    end_button_->setChecked(false);
    VQAbstractCallPage::showEvent(event);
}

}  // namespace vemba_qt
