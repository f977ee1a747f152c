#include "client_app/desktop/ui/pages/vq_list_with_hint.h"

#include <QVBoxLayout>

#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_search_box.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

namespace {
const char kShowSubWidgets[] = "vemba_qt::VQListWithHint::show_sub_widgets";
}

VQListWithHint::VQListWithHint(VQContactList* list, QWidget* hint_panel, bool with_search_box,
                               QWidget* parent, QWidget* no_result_panel)
    : QWidget(parent), list_(list), hint_panel_(hint_panel), no_result_panel_(no_result_panel) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    if (with_search_box) {
        search_box_ = new VQSearchBox(this);
        connect(search_box_, &VQSearchBox::text_edited, this, &VQListWithHint::handle_search);
        layout->addWidget(search_box_);
    }
    layout->addWidget(list_);
    layout->addWidget(hint_panel_);
    // The tabs pass their hint panel as no-result panel too: lay it out once.
    if (no_result_panel_ != nullptr && no_result_panel_ != hint_panel_)
        layout->addWidget(no_result_panel_);
    connect(list_, &VQContactList::refreshed, this, &VQListWithHint::show_sub_widgets);
    show_sub_widgets();
}

void VQListWithHint::set_shown(bool search_box, bool list, bool hint, bool no_result) {
    // Hide first: the hint panel may also be the no-result panel.
    if (search_box_ != nullptr && !search_box) search_box_->hide();
    if (!list) list_->hide();
    if (!hint) hint_panel_->hide();
    if (no_result_panel_ != nullptr && !no_result) no_result_panel_->hide();
    if (search_box_ != nullptr && search_box) search_box_->show();
    if (list) list_->show();
    if (hint) hint_panel_->show();
    if (no_result_panel_ != nullptr && no_result) no_result_panel_->show();
}

void VQListWithHint::show_sub_widgets() {
    if (reverse_lookup_pending) {
        ZK_LOG_DEBUG(win_ui, "%s(): prepare to show reverse lookup hint dialog", kShowSubWidgets);
        set_shown(false, false, false, false);
    } else if (list_->total_count() == 0) {
        ZK_LOG_DEBUG(win_ui, "%s(): show add button hint for for no contacts", kShowSubWidgets);
        set_shown(false, false, true, false);
    } else if (list_->visible_count() > 0) {
        ZK_LOG_DEBUG(win_ui, "%s(): show contact list", kShowSubWidgets);
        set_shown(true, true, false, false);
    } else if (!list_->search_text().empty()) {
        ZK_LOG_DEBUG(win_ui, "%s(): show no search result hint", kShowSubWidgets);
        set_shown(true, false, false, true);
    } else {
        ZK_LOG_DEBUG(win_ui, "%s(): show add button hint for no vemba contacts", kShowSubWidgets);
        set_shown(false, false, true, false);
    }
}

void VQListWithHint::handle_search(const QString& text) {
    list_->set_search_text(text.toUtf8().toStdString());
}

}  // namespace vemba_qt
