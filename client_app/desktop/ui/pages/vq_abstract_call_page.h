#pragma once

#include <string>

#include "client_app/desktop/ui/framework/vq_page.h"

class QAbstractButton;
class QHBoxLayout;
class QLabel;

namespace vemba_qt {

class VQCallingSession;

// What the audio and video call pages share: the peer of the current call,
// the status label, the Mute, Video and End buttons that the derived page
// makes, and the calling session with the duration count and the rotation.
class VQAbstractCallPage : public VQPage {
    Q_OBJECT
  public:
    VQAbstractCallPage(zindrok::vemba_pc::VembaEngine* engine, int page_id,
                       VQCallingSession* session, QWidget* parent);

    // Engine callbacks.
    int handle_call_disconnecting();
    int handle_audio_mode_changed(bool muted);
    // Turns the call's video (renderer and camera) and rebuilds the main
    // window's skin, rotated when the picture lies on its side.
    void set_video_rotation(int angle);

    VQCallingSession* session() const { return session_; }
    const std::string& peer_account_id() const { return peer_account_id_; }
    const std::string& peer_display_name() const { return peer_display_name_; }
    QLabel* status_label() const { return status_label_; }
    QAbstractButton* video_button() const { return video_button_; }
    QAbstractButton* mute_button() const { return mute_button_; }
    QAbstractButton* end_button() const { return end_button_; }

  public slots:
    void terminate_call();
    void toggle_mute();

  protected:
    void showEvent(QShowEvent* event) override;
    // A camera the driver can open.
    bool camera_present() const;
    void set_peer(const std::string& account_id, const std::string& display_name) {
        peer_account_id_ = account_id;
        peer_display_name_ = display_name;
    }
    void set_peer_display_name(const std::string& name) { peer_display_name_ = name; }

    QHBoxLayout* button_layout_ = nullptr;
    QAbstractButton* video_button_ = nullptr;
    QAbstractButton* mute_button_ = nullptr;
    QAbstractButton* end_button_ = nullptr;

  private:
    VQCallingSession* session_;
    std::string peer_account_id_;
    std::string peer_display_name_;
    QLabel* status_label_;
};

}  // namespace vemba_qt
