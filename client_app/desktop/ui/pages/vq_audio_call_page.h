#pragma once

#include <string>

#include "client_app/desktop/ui/pages/vq_abstract_call_page.h"

class QLabel;
class QWidget;

namespace vemba_qt {

class VQLabel;

// Page 2: a call without video. Shows the outgoing call while it rings
// ("dialing...", "connecting"), the running call with its duration and the
// Mute, Video and End buttons, and reports call errors and unanswered calls.
class VQAudioCallPage : public VQAbstractCallPage {
    Q_OBJECT
  public:
    VQAudioCallPage(zindrok::vemba_pc::VembaEngine* engine, VQCallingSession* session,
                    QWidget* parent);

    // "mm:ss" below an hour, else "hh:mm:ss" (more digits from 100 hours).
    static QString duration_text(int seconds);
    // The text shown for a call error key; keys are compared whole.
    static QString error_text(const std::string& key);

    // Engine callbacks.
    int handle_send_call_invitation(const std::string& display_name, const std::string& account_id);
    int handle_send_call_accepted();
    int handle_audio_in_initialization();
    int handle_audio_in_progress(const std::string& display_name, const std::string& account_id,
                                 bool muted);
    int handle_missed_call();
    int handle_call_error(const std::string& key);
    void update_call_duration(int seconds);

    VQLabel* name_label() const { return name_label_; }
    QWidget* button_row() const { return button_row_; }
    QLabel* white_area() const { return white_area_; }

  public slots:
    int add_video();
    void acknowledge_call_error();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void store_shown_callbacks();
    void set_name(const std::string& display_name);

    VQLabel* name_label_;
    QLabel* white_area_;
    QWidget* button_row_;
};

}  // namespace vemba_qt
