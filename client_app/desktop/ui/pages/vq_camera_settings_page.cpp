#include "client_app/desktop/ui/pages/vq_camera_settings_page.h"

#include <QVBoxLayout>

#include "client_app/desktop/ui/kit/vq_check_box.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/pages/vq_audio_settings_page.h"

namespace vemba_qt {

VQCameraSettingsPage::VQCameraSettingsPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent)
    : VQPage(engine, 6, parent) {
    set_nav_bar(tr("Camera"), tr("Settings"), QString(), true);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this,
            &VQCameraSettingsPage::back_to_previous_page);
    camera_ = new VQCheckBox(tr("Camera"), content_panel());
    connect(camera_, &VQCheckBox::selected, this, &VQCameraSettingsPage::handle_camera_setting);
    auto* layout = new QVBoxLayout(content_panel());
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);
    layout->addWidget(camera_);
    layout->addStretch(1);
    apply_stored_device(engine, kCameraDevice);
}

void VQCameraSettingsPage::showEvent(QShowEvent* event) {
    show_device_options(engine(), kCameraDevice, camera_);
    VQPage::showEvent(event);
}

void VQCameraSettingsPage::handle_camera_setting(int, const QString& text, int value) {
    choose_device(engine(), kCameraDevice, value, text);
}

}  // namespace vemba_qt
