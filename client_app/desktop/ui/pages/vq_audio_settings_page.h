#pragma once

#include <QStringList>

#include "client_app/desktop/ui/framework/vq_page.h"

class QLabel;

namespace vemba_qt {

class VQCheckBox;

// The device kinds of the device pages and of the stored device settings.
enum DeviceKind { kAudioInDevice = 0, kAudioOutDevice = 1, kCameraDevice = 2 };

// Fills `list` with one option per device name, its value the device's
// position in the driver's list ("..." after a name of exactly 32
// characters); no name gives the single option "No Device".
void fill_device_options(VQCheckBox* list, const QStringList& names);
// The stored device of `kind` (when there is one) chosen in its driver.
void apply_stored_device(zindrok::vemba_pc::VembaEngine* engine, int kind);
// Refills `list` from the driver of `kind` and marks its current device.
void show_device_options(zindrok::vemba_pc::VembaEngine* engine, int kind, VQCheckBox* list);
// Chooses the device in its driver and stores it.
void choose_device(zindrok::vemba_pc::VembaEngine* engine, int kind, int value,
                   const QString& text);

// Page 5: the microphone, speaker and camera choices.
class VQAudioSettingsPage : public VQPage {
    Q_OBJECT
  public:
    VQAudioSettingsPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    VQCheckBox* audio_in_list() const { return audio_in_; }
    VQCheckBox* audio_out_list() const { return audio_out_; }
    VQCheckBox* camera_list() const { return camera_; }
    // The warning shown while no microphone or no speaker is there.
    QLabel* missing_devices_label() const { return missing_; }

  public slots:
    void handle_audio_in_setting(int index, const QString& text, int value);
    void handle_audio_out_setting(int index, const QString& text, int value);
    void handle_camera_setting(int index, const QString& text, int value);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Shows and logs which sound devices are missing.
    void check_sound_devices();

    QLabel* missing_ = nullptr;
    VQCheckBox* audio_in_;
    VQCheckBox* audio_out_;
    VQCheckBox* camera_;
};

}  // namespace vemba_qt
