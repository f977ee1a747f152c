#include "client_app/desktop/ui/pages/vq_skin_page.h"

#include <QVBoxLayout>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/kit/main_dialog.h"
#include "client_app/desktop/ui/kit/vq_check_box.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_skinned_dialog.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

VQSkinPage::VQSkinPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent)
    : VQPage(engine, 12, parent) {
    set_nav_bar(tr("Skins"), tr("Settings"), QString(), true);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this, &VQSkinPage::back_to_previous_page);
    use_settings_background();
    skins_ = new VQCheckBox(tr("Skins"), content_panel());
    fill_options();
    connect(skins_, &VQCheckBox::selected, this, &VQSkinPage::handle_skin_selection);
    auto* layout = new QVBoxLayout(content_panel());
    layout->setSpacing(15);
    layout->addWidget(skins_);
    layout->addStretch(1);
}

void VQSkinPage::fill_options() {
    skins_->clear_options();
    for (int skin : {VQSkinnedDialog::kStandardSkin, VQSkinnedDialog::kPhoneSkin})
        skins_->add_option(VQSkinnedDialog::skin_name(skin), skin);
}

void VQSkinPage::showEvent(QShowEvent* event) {
    if (auto* window = dynamic_cast<VQSkinnedDialog*>(main_dialog_instance())) {
        const int skin = window->skin_id();
        // A skin that is not offered shows no mark: the list is built anew.
        if (skin != VQSkinnedDialog::kStandardSkin && skin != VQSkinnedDialog::kPhoneSkin)
            fill_options();
        else
            skins_->set_selected_value(skin);
    }
    VQPage::showEvent(event);
}

void VQSkinPage::handle_skin_selection(int index, const QString& text, int value) {
    ZK_LOG_DEBUG(win_ui, "%s: select skin [%d](%d)%s",
                 "vemba_qt::VQSkinPage::handle_skin_selection", index, value,
                 text.toUtf8().constData());
    zindrok::vemba_pc::DesktopConfig::instance().set_skin_id(value);
    // The main window replaces itself around the same pages, once the click
    // that chose the skin has been handled.
    if (QWidget* window = main_dialog_instance())
        QMetaObject::invokeMethod(window, "change_skin", Qt::QueuedConnection, Q_ARG(int, value));
}

}  // namespace vemba_qt
