#include "client_app/desktop/ui/kit/vq_check_button.h"

namespace vemba_qt {

VQCheckButton::VQCheckButton(const QString& text, int index, QWidget* parent)
    : QPushButton(text, parent), index_(index) {
    setCheckable(true);
    setFixedWidth(60);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::clicked, this, &VQCheckButton::handle_clicked);
}

void VQCheckButton::handle_clicked() { emit selected(index_); }

}  // namespace vemba_qt
