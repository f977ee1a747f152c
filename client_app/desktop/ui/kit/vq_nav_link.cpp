#include "client_app/desktop/ui/kit/vq_nav_link.h"

#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

#include "client_app/desktop/ui/kit/plain_text.h"
#include "client_app/desktop/ui/kit/vq_label.h"

namespace vemba_qt {

namespace {

const char kCaptionLook[] = "font-weight:bold;font-size:11px;border:0px;color:#385588;";
const char kCaptionPressedLook[] = "font-weight:bold;font-size:11px;border:0px;color:white;";
const char kCaptionDisabledLook[] = "font-weight:bold;font-size:11px;border:0px;color:#b9b9b9;";
const char kArrowNormal[] = "background-image:url(:/images/arrow_normal.png);";
const char kArrowPressed[] = "background-image:url(:/images/arrow_pressed.png);";

}  // namespace

VQNavLink::VQNavLink(const QString& caption, const QString& value, int target_page,
                     int value_placement, QWidget* parent)
    : VQLinkItem(parent),
      caution_icon_(new QLabel(this)),
      caption_(new VQLabel(this)),
      value_(show_as_plain_text(new QLabel(value, this))),
      arrow_(new QLabel(this)),
      target_page_(target_page) {
    caution_icon_->setFixedSize(24, 23);
    caution_icon_->setStyleSheet("background-image:url(:/images/caution.png)");
    caution_icon_->hide();
    caption_->set_elided_text(caption);
    caption_->setStyleSheet(kCaptionLook);
    value_->setStyleSheet("font-weight:bold;");
    arrow_->setStyleSheet(kArrowNormal);
    arrow_->setFixedSize(9, 13);

    auto* row = new QHBoxLayout(content());
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(caution_icon_);
    row->addWidget(caption_);
    switch (value_placement) {
        case 2:
            row->addWidget(value_);
            row->addStretch(1);
            break;
        case 1:
            row->addStretch(1);
            row->addWidget(value_);
            row->addStretch(1);
            break;
        case 0:
            row->addStretch(1);
            row->addWidget(value_);
            break;
        default:
            value_->hide();
            break;
    }
    row->addWidget(arrow_);
    connect(this, &VQLinkItem::clicked, this, &VQNavLink::handle_click);
}

void VQNavLink::set_caption(const QString& text) { caption_->set_elided_text(text); }

void VQNavLink::set_label_width(int width) {
    // Never narrower than the caption: a caption that lines up with the rows
    // below it must still be read whole.
    caption_->ensurePolished();
    caption_->setFixedWidth(std::max(width, caption_->sizeHint().width()));
}

void VQNavLink::use_disabled_style() {
    caption_->setStyleSheet(kCaptionDisabledLook);
    value_->setStyleSheet("font-weight:bold;color:#b9b9b9;");
}

void VQNavLink::use_enabled_style() {
    caption_->setStyleSheet(kCaptionLook);
    value_->setStyleSheet("font-weight:bold;color:black;");
}

void VQNavLink::handle_click() { emit switch_to(target_page_); }

void VQNavLink::mousePressEvent(QMouseEvent* event) {
    VQLinkItem::mousePressEvent(event);
    if (clickable()) {
        arrow_->setStyleSheet(kArrowPressed);
        caption_->setStyleSheet(kCaptionPressedLook);
    }
}

void VQNavLink::mouseReleaseEvent(QMouseEvent* event) {
    VQLinkItem::mouseReleaseEvent(event);
    if (clickable()) {
        arrow_->setStyleSheet(kArrowNormal);
        caption_->setStyleSheet(kCaptionLook);
    }
}

}  // namespace vemba_qt
