#pragma once

#include <QPointer>
#include <string>

#include "client_app/desktop/ui/pages/vq_abstract_call_page.h"
#include "client_core/session/xmpp/schema/session.pb.h"

class QLabel;
class QPushButton;

namespace vemba_qt {

class VQTimer;
class VQVideoButtonTips;

// Page 3: a call with video. The renderer's widget fills the page and
// carries the controls: Mute, End and Video at the bottom, the rotate
// button, the poor-network notice, the in-call alert notice and the tip
// bubble. While the user's own video is on, a 40 ms timer feeds the camera's
// preview to the renderer.
class VQVideoCallPage : public VQAbstractCallPage {
    Q_OBJECT
  public:
    static constexpr int kPreviewMs = 40;

    VQVideoCallPage(zindrok::vemba_pc::VembaEngine* engine, VQCallingSession* session,
                    QWidget* parent);
    ~VQVideoCallPage() override;

    // True when a preview frame of this geometry fits what the renderer
    // copies: lines of at least width x 3 bytes, height x stride bytes in all.
    static bool preview_fits(unsigned width, unsigned height, unsigned stride);

    // Engine callbacks.
    int handle_audio_video_in_progress(const std::string& display_name,
                                       const std::string& account_id, bool animation_available,
                                       zindrok::xmpp::MediaSessionPayload_Direction direction);
    int handle_2way_video_in_progress(const std::string& display_name,
                                      zindrok::xmpp::MediaSessionPayload_Direction direction);
    int handle_in_call_alert(zindrok::xmpp::InCallAlertPayload_Type type, const std::string& text,
                             int hide, const std::string& level);
    int handle_low_bandwidth();
    int handle_high_bandwidth();
    // Ends the video side, then what every call page does.
    int handle_call_disconnecting();
    void stop_render_timer();

    VQTimer* render_timer() const { return render_timer_; }
    VQVideoButtonTips* tips() const { return tips_; }
    QPushButton* rotate_button() const { return rotate_button_; }
    QLabel* centre_notice() const { return centre_notice_; }
    QLabel* network_notice() const { return network_notice_; }
    QWidget* render_widget() const { return render_widget_; }

  public slots:
    void toggle_video();
    void updateRenderTimer();
    void rotate_video();
    void close_video_tips();

  protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void start_render_timer();
    void set_renderer_active(bool active);

    VQTimer* render_timer_ = nullptr;
    QWidget* button_bar_ = nullptr;
    VQVideoButtonTips* tips_ = nullptr;
    QPushButton* rotate_button_ = nullptr;
    QLabel* centre_notice_ = nullptr;
    QLabel* network_notice_ = nullptr;
    // The renderer's widget, owned by the engine's driver table; a widget of
    // the page's own when there is no renderer.
    QWidget* render_widget_ = nullptr;
    // Null once the renderer is gone, with the buttons laid out on it.
    QPointer<QWidget> renderer_alive_;
    bool renderer_active_ = false;
};

}  // namespace vemba_qt
