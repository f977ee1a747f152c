#include "client_app/desktop/ui/pages/vq_video_call_page.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_app/desktop/drivers/video/capture/win_capturer.h"
#include "client_app/desktop/drivers/video/render/win_renderer.h"
#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/plain_text.h"
#include "client_app/desktop/ui/kit/vq_graphic_button.h"
#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_app/desktop/ui/pages/vq_calling_session.h"
#include "client_app/desktop/ui/pages/vq_video_button_tips.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

using zindrok::vemba_pc::DesktopConfig;

namespace {

constexpr int kPageId = 3;

QString utf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

}  // namespace

VQVideoCallPage::VQVideoCallPage(zindrok::vemba_pc::VembaEngine* engine, VQCallingSession* session,
                                 QWidget* parent)
    : VQAbstractCallPage(engine, kPageId, session, parent) {
    if (engine != nullptr && engine->renderer != nullptr) {
        render_widget_ = engine->renderer;
    } else {
        ZK_LOG_WARN(win_ui, "%s: no renderer; the video call page shows no video",
                    "vemba_qt::VQVideoCallPage::VQVideoCallPage");
        render_widget_ = new QWidget(this);
        render_widget_->setStyleSheet("background-color:black;");
    }
    render_widget_->setObjectName("render_widget");

    mute_button_ = create_video_bar_button(":/images/video_mute_icon.png", QString(), this);
    mute_button_->setObjectName("video_mute_button");
    // Picture-only buttons: named for assistive technology.
    mute_button_->setAccessibleName(tr("Mute"));
    connect(mute_button_, &QAbstractButton::clicked, this, &VQAbstractCallPage::toggle_mute);
    end_button_ = create_video_bar_button(":/images/video_endcall_icon.png", QString(), this);
    end_button_->setObjectName("video_end_button");
    end_button_->setAccessibleName(tr("End"));
    connect(end_button_, &QAbstractButton::clicked, this, &VQAbstractCallPage::terminate_call);
    video_button_ = create_video_bar_button(":/images/video_video_icon.png",
                                            ":/images/video_video_disabled_icon.png", this);
    video_button_->setObjectName("video_video_button");
    video_button_->setAccessibleName(tr("Video"));
    connect(video_button_, &QAbstractButton::clicked, this, &VQVideoCallPage::toggle_video);
    video_button_->installEventFilter(this);

    button_bar_ = new QWidget(this);
    button_bar_->setStyleSheet("background-color: rgba(0, 0, 0, 0);");
    button_layout_ = new QHBoxLayout(button_bar_);
    button_layout_->setContentsMargins(0, 0, 0, 0);
    button_layout_->setSpacing(0);
    for (QAbstractButton* button : {mute_button_, end_button_, video_button_}) {
        button->setParent(button_bar_);
        button_layout_->addWidget(button);
    }

    rotate_button_ = create_rotate_button(this);
    rotate_button_->setObjectName("rotate_button");
    rotate_button_->setAccessibleName(tr("Rotate"));
    connect(rotate_button_, &QPushButton::clicked, this, &VQVideoCallPage::rotate_video);
    network_notice_ = new QLabel(tr("Network connection is poor\nQuality will be affected"), this);
    network_notice_->setObjectName("network_notice");
    network_notice_->setWordWrap(true);
    network_notice_->setAlignment(Qt::AlignLeft);
    network_notice_->setStyleSheet(
        "  border:2px solid;  border-radius:6px;  border-color:white;  background-color: "
        "rgba(191, 77, 83, 180);  color: white;  font-weight:bold;  font-size:11px;  padding:2px;");
    network_notice_->hide();
    auto* top_row = new QHBoxLayout();
    top_row->setContentsMargins(5, 5, 5, 5);
    top_row->addWidget(network_notice_, 0, Qt::AlignLeft | Qt::AlignTop);
    top_row->addStretch(1);
    top_row->addWidget(rotate_button_, 0, Qt::AlignRight | Qt::AlignTop);

    centre_notice_ = show_as_plain_text(new QLabel(this));
    centre_notice_->setObjectName("centre_notice");
    centre_notice_->setWordWrap(true);
    centre_notice_->setAlignment(Qt::AlignCenter);
    centre_notice_->setStyleSheet(
        "  border:2px solid;  border-radius:6px;  border-color:white;  background-color: "
        "rgba(128, 128, 128, 128);  color: white;  font-weight:bold;  font-size:14px;  "
        "padding:5px;");
    centre_notice_->hide();
    auto* middle_row = new QHBoxLayout();
    middle_row->addStretch(1);
    middle_row->addWidget(centre_notice_);
    middle_row->addStretch(1);

    tips_ = new VQVideoButtonTips(tr("Click the camera to turn video on"), this);
    connect(tips_, &VQVideoButtonTips::clicked, this, &VQVideoCallPage::close_video_tips);
    tips_->hide();

    if (QLayout* old = render_widget_->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        delete old;
    }
    auto* overlay = new QVBoxLayout(render_widget_);
    renderer_alive_ = render_widget_;
    overlay->setSpacing(0);
    overlay->setContentsMargins(0, 0, 0, 0);
    overlay->addLayout(top_row);
    overlay->addStretch(1);
    overlay->addLayout(middle_row);
    overlay->addStretch(1);
    overlay->addWidget(tips_, 0, Qt::AlignRight);
    overlay->addWidget(button_bar_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(render_widget_);

    if (engine == nullptr) return;
    auto& call = engine->call;
    call.on_audio_video_in_progress = [this](const std::string& name, const std::string& account,
                                             bool animation, auto direction) {
        return handle_audio_video_in_progress(name, account, animation, direction);
    };
    call.on_audio_2way_video_in_progress = [this](const std::string& name, auto direction) {
        return handle_2way_video_in_progress(name, direction);
    };
    call.on_in_call_alert = [this](auto type, std::string text, int hide, std::string level) {
        return handle_in_call_alert(type, text, hide, level);
    };
    call.on_network_high_bandwidth = [this] { return handle_high_bandwidth(); };
    call.on_network_low_bandwidth = [this] { return handle_low_bandwidth(); };
}

VQVideoCallPage::~VQVideoCallPage() {
    // At exit the drivers delete the renderer before the window goes.
    if (renderer_alive_.isNull()) {
        rotate_button_ = nullptr;
        video_button_ = nullptr;
    }
    if (rotate_button_ != nullptr) disconnect(rotate_button_, nullptr, this, nullptr);
    if (video_button_ != nullptr) {
        disconnect(video_button_, nullptr, this, nullptr);
        video_button_->removeEventFilter(this);
    }
    // The renderer outlives the page: it goes back to the driver table
    // without a parent, keeping its overlay layout.
    if (engine() != nullptr && render_widget_ == engine()->renderer) {
        delete rotate_button_;
        delete button_bar_;
        rotate_button_ = nullptr;
        button_bar_ = nullptr;
        video_button_ = nullptr;
        mute_button_ = nullptr;
        end_button_ = nullptr;
        render_widget_->setParent(nullptr);
    }
}

void VQVideoCallPage::set_renderer_active(bool active) {
    renderer_active_ = active;
    if (engine() != nullptr && engine()->renderer != nullptr) engine()->renderer->setActive(active);
}

void VQVideoCallPage::start_render_timer() {
    if (render_timer_ != nullptr) return;
    render_timer_ = new VQTimer(this);
    connect(render_timer_, &VQTimer::timeout, this, &VQVideoCallPage::updateRenderTimer);
    render_timer_->start(kPreviewMs);
}

void VQVideoCallPage::stop_render_timer() {
    if (render_timer_ == nullptr) return;
    render_timer_->stop();
    disconnect(render_timer_, nullptr, nullptr, nullptr);
    delete render_timer_;
    render_timer_ = nullptr;
}

int VQVideoCallPage::handle_audio_video_in_progress(const std::string& display_name,
                                                    const std::string& account_id, bool,
                                                    zindrok::xmpp::MediaSessionPayload_Direction) {
    auto& call = engine()->call;
    if (!call.video_sending && camera_present()) {
        const int shown = DesktopConfig::instance().get_video_tips_num(0);
        if (shown < 1) {
            tips_->set_text(tr("Click the camera to turn video on"));
            tips_->show();
            DesktopConfig::instance().set_video_tips_num(shown + 1);
        }
    }
    if (renderer_active_ && engine()->capturer != nullptr &&
        engine()->capturer->state() != zindrok::video::CAP_STARTED) {
        // The own camera stopped during the two-way call.
        stop_render_timer();
        call.video_sending = false;
        video_button_->setChecked(false);
    }
    set_peer(account_id, display_name);
    centre_notice_->hide();
    network_notice_->hide();
    set_front_page(kPageId, VQSlidingStackedWidget::immediate);
    if (engine()->renderer != nullptr) engine()->renderer->clearDisplay();
    set_renderer_active(false);
    if (call.video_sending)
        start_render_timer();
    else if (camera_present())
        video_button_->setEnabled(true);
    return 0;
}

int VQVideoCallPage::handle_2way_video_in_progress(const std::string& display_name,
                                                   zindrok::xmpp::MediaSessionPayload_Direction) {
    set_peer_display_name(display_name);
    video_button_->setEnabled(true);
    set_renderer_active(true);
    if (engine()->call.video_sending) start_render_timer();
    return 0;
}

int VQVideoCallPage::handle_in_call_alert(zindrok::xmpp::InCallAlertPayload_Type type,
                                          const std::string& text, int hide, const std::string&) {
    if (hide == 1) {
        centre_notice_->hide();
    } else if (hide == 0 && type == zindrok::xmpp::InCallAlertPayload::IN_CALL_ALERT_TEXT) {
        centre_notice_->setText(utf8(text));
        centre_notice_->show();
    } else if (hide == 0 &&
               type == zindrok::xmpp::InCallAlertPayload::IN_CALL_ALERT_CAMERA_SWITCH) {
        centre_notice_->setText(utf8(peer_display_name()) + "\r\n" + tr("is switching cameras."));
        centre_notice_->show();
    }
    return 0;
}

int VQVideoCallPage::handle_low_bandwidth() {
    network_notice_->show();
    return 0;
}

int VQVideoCallPage::handle_high_bandwidth() {
    network_notice_->hide();
    return 0;
}

int VQVideoCallPage::handle_call_disconnecting() {
    centre_notice_->hide();
    network_notice_->hide();
    set_renderer_active(false);
    if (session() != nullptr) session()->set_rotation(0);
    set_video_rotation(0);
    stop_render_timer();
    return VQAbstractCallPage::handle_call_disconnecting();
}

void VQVideoCallPage::toggle_video() {
    if (engine() == nullptr) return;
    if (engine()->call.video_sending) {
        engine()->call.remove_video(peer_account_id());
        stop_render_timer();
    } else {
        engine()->call.add_video(peer_account_id());
        tips_->hide();
    }
    video_button_->setEnabled(false);
}

void VQVideoCallPage::updateRenderTimer() {
    if (engine() == nullptr || engine()->capturer == nullptr || engine()->renderer == nullptr)
        return;
    zindrok::video::FrameArray frame;
    if (!engine()->capturer->getLocalDisplayFrame(frame) || !frame) return;
    zindrok::video::FrameInfo info;
    engine()->capturer->getFrameInfo(&info);
    // Released between the two questions (hang-up): nothing to show.
    if (info.width == 0) return;
    if (!preview_fits(info.width, info.height, info.stride)) {
        ZK_LOG_WARN(win_ui, "%s: preview frame %ux%u with %u bytes a line does not fit; dropped",
                    "vemba_qt::VQVideoCallPage::updateRenderTimer", info.width, info.height,
                    info.stride);
        return;
    }
    engine()->renderer->renderLocal(frame.get(), static_cast<int>(info.width),
                                    static_cast<int>(info.height), static_cast<int>(info.stride));
}

bool VQVideoCallPage::preview_fits(unsigned width, unsigned height, unsigned stride) {
    // The renderer copies height x stride bytes into a buffer of one frame.
    const uint64_t row_bytes = static_cast<uint64_t>(width) * 3;
    const uint64_t bytes = static_cast<uint64_t>(height) * stride;
    return row_bytes <= stride && bytes <= zindrok::video::WinRenderer::kFrameBytes;
}

void VQVideoCallPage::rotate_video() {
    if (session() == nullptr) return;
    session()->set_rotation((session()->rotation() + 90) % 360);
    set_video_rotation(session()->rotation());
}

void VQVideoCallPage::close_video_tips() { tips_->hide(); }

bool VQVideoCallPage::eventFilter(QObject* object, QEvent* event) {
    if (object != video_button_ || event->type() != QEvent::MouseButtonPress ||
        video_button_->isEnabled())
        return VQAbstractCallPage::eventFilter(object, event);
    if (tips_->isVisible() || camera_present()) {
        tips_->hide();
    } else {
        ZK_LOG_DEBUG(win_ui, "video button pressed while disabled");
        tips_->set_text(tr("No camera detected"));
        tips_->show();
    }
    return true;
}

void VQVideoCallPage::showEvent(QShowEvent* event) {
    if (engine() != nullptr) {
        engine()->call.on_call_disconnecting = [this] { return handle_call_disconnecting(); };
        engine()->call.on_audio_mode_changed = [this](bool muted) {
            return handle_audio_mode_changed(muted);
        };
        mute_button_->setChecked(engine()->call.muted);
        video_button_->setChecked(engine()->call.video_sending);
    }
    end_button_->setChecked(false);
    VQAbstractCallPage::showEvent(event);
}

}  // namespace vemba_qt
