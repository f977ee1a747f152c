#include "client_app/desktop/ui/pages/vq_audio_settings_page.h"

#include <QLabel>
#include <QVBoxLayout>
#include <vector>

#include "client_app/desktop/drivers/audio/win_player.h"
#include "client_app/desktop/drivers/audio/win_recorder.h"
#include "client_app/desktop/drivers/video/capture/win_capturer.h"
#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/vq_check_box.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

using zindrok::vemba_pc::DesktopConfig;
using zindrok::vemba_pc::VembaEngine;

namespace {

// The drivers cut names at this length; a name that long may be longer.
constexpr int kDriverNameLength = 32;

QStringList device_names(VembaEngine* engine, int kind) {
    QStringList names;
    if (engine == nullptr) return names;
    if (kind == kAudioInDevice && engine->recorder != nullptr) {
        engine->recorder->getDeviceList(&names);
    } else if (kind == kAudioOutDevice && engine->player != nullptr) {
        engine->player->getDeviceList(&names);
    } else if (kind == kCameraDevice && engine->capturer != nullptr) {
        std::vector<QString> cameras;
        engine->capturer->get_device_list(cameras);
        for (const QString& name : cameras) names << name;
    }
    return names;
}

bool current_device(VembaEngine* engine, int kind, int* index) {
    QString name;
    if (engine == nullptr) return false;
    if (kind == kAudioInDevice && engine->recorder != nullptr)
        return engine->recorder->currentDevice(index, &name);
    if (kind == kAudioOutDevice && engine->player != nullptr)
        return engine->player->currentDevice(index, &name);
    if (kind == kCameraDevice && engine->capturer != nullptr)
        return engine->capturer->current_device(*index, name);
    return false;
}

void select_device(VembaEngine* engine, int kind, int index, const QString& name) {
    bool selected = false;
    if (engine != nullptr) {
        if (kind == kAudioInDevice && engine->recorder != nullptr)
            selected = engine->recorder->selectDevice(index, name);
        else if (kind == kAudioOutDevice && engine->player != nullptr)
            selected = engine->player->selectDevice(index, name);
        else if (kind == kCameraDevice && engine->capturer != nullptr && index >= 0)
            selected = engine->capturer->select_device(static_cast<unsigned>(index), name);
    }
    if (!selected)
        ZK_LOG_WARN(win_ui, "%s: device %d (%s) of kind %d not selected", "vemba_qt::select_device",
                    index, name.toUtf8().constData(), kind);
}

}  // namespace

// What the page says, and the log, when sound devices are missing; empty
// when both kinds are there.
QString missing_sound_text(bool no_input, bool no_output) {
    if (no_input && no_output)
        return QObject::tr("No sound device was found: calls will have no sound.");
    if (no_input) return QObject::tr("No microphone was found: the other side will not hear you.");
    if (no_output) return QObject::tr("No speaker was found: you will not hear the other side.");
    return QString();
}

void fill_device_options(VQCheckBox* list, const QStringList& names) {
    list->clear_options();
    if (names.isEmpty()) {
        list->add_option(QObject::tr("No Device"), 0);
        return;
    }
    for (int position = 0; position < names.size(); ++position) {
        const QString& name = names[position];
        list->add_option(name.size() == kDriverNameLength ? name + "..." : name, position);
    }
}

void apply_stored_device(VembaEngine* engine, int kind) {
    DesktopConfig& config = DesktopConfig::instance();
    const int id = config.get_device_id(kind, -1);
    const QString name = config.get_device_name(kind, QString());
    if (id != -1) select_device(engine, kind, id, name);
}

void show_device_options(VembaEngine* engine, int kind, VQCheckBox* list) {
    fill_device_options(list, device_names(engine, kind));
    int index = 0;
    if (current_device(engine, kind, &index))
        list->set_selected_value(index);
    else
        list->set_selected_index(0);
}

void choose_device(VembaEngine* engine, int kind, int value, const QString& text) {
    select_device(engine, kind, value, text);
    DesktopConfig::instance().set_device(kind, value, text);
}

VQAudioSettingsPage::VQAudioSettingsPage(VembaEngine* engine, QWidget* parent)
    : VQPage(engine, 5, parent) {
    set_nav_bar(tr("Audio/Camera"), tr("Settings"), QString(), true);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this,
            &VQAudioSettingsPage::back_to_previous_page);
    use_settings_background();
    missing_ = new QLabel(content_panel());
    missing_->setObjectName("missing_sound_device");
    missing_->setWordWrap(true);
    missing_->setStyleSheet("font-size:13px;font-weight:bold;border:0px;color:#b3261e;");
    missing_->hide();
    audio_in_ = new VQCheckBox(tr("Audio In"), content_panel());
    audio_out_ = new VQCheckBox(tr("Audio Out"), content_panel());
    camera_ = new VQCheckBox(tr("Camera"), content_panel());
    connect(audio_in_, &VQCheckBox::selected, this, &VQAudioSettingsPage::handle_audio_in_setting);
    connect(audio_out_, &VQCheckBox::selected, this,
            &VQAudioSettingsPage::handle_audio_out_setting);
    connect(camera_, &VQCheckBox::selected, this, &VQAudioSettingsPage::handle_camera_setting);
    auto* layout = new QVBoxLayout(content_panel());
    layout->setSpacing(15);
    layout->addWidget(missing_);
    layout->addWidget(audio_in_);
    layout->addStretch(1);
    layout->addWidget(audio_out_);
    layout->addStretch(1);
    layout->addWidget(camera_);
    layout->addStretch(5);
    for (int kind : {kAudioInDevice, kAudioOutDevice, kCameraDevice})
        apply_stored_device(engine, kind);
    // Said at start-up too: a user who never opens the page finds it in the log.
    check_sound_devices();
}

void VQAudioSettingsPage::check_sound_devices() {
    if (engine() == nullptr || engine()->recorder == nullptr || engine()->player == nullptr) return;
    const QString text = missing_sound_text(device_names(engine(), kAudioInDevice).isEmpty(),
                                            device_names(engine(), kAudioOutDevice).isEmpty());
    missing_->setText(text);
    missing_->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        ZK_LOG_WARN(win_ui, "%s: %s", "vemba_qt::VQAudioSettingsPage", text.toUtf8().constData());
}

void VQAudioSettingsPage::showEvent(QShowEvent* event) {
    show_device_options(engine(), kAudioInDevice, audio_in_);
    show_device_options(engine(), kAudioOutDevice, audio_out_);
    show_device_options(engine(), kCameraDevice, camera_);
    check_sound_devices();
    VQPage::showEvent(event);
}

void VQAudioSettingsPage::handle_audio_in_setting(int, const QString& text, int value) {
    choose_device(engine(), kAudioInDevice, value, text);
}

void VQAudioSettingsPage::handle_audio_out_setting(int, const QString& text, int value) {
    choose_device(engine(), kAudioOutDevice, value, text);
}

void VQAudioSettingsPage::handle_camera_setting(int, const QString& text, int value) {
    choose_device(engine(), kCameraDevice, value, text);
}

}  // namespace vemba_qt
