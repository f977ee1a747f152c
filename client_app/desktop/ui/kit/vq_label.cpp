#include "client_app/desktop/ui/kit/vq_label.h"

#include <QFontMetrics>
#include <QPaintEvent>

#include "client_app/desktop/ui/kit/plain_text.h"

namespace vemba_qt {

VQLabel::VQLabel(QWidget* parent) : QLabel(parent) {
    // Names come from peers and the service.
    show_as_plain_text(this);
    setCursor(Qt::PointingHandCursor);
}

void VQLabel::set_clickable(bool clickable) {
    clickable_ = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void VQLabel::set_elided_text(const QString& text) {
    full_text_ = text;
    // Assistive technology reads the whole text, however short it is drawn.
    setAccessibleName(text);
    // Told again at the next paint when the new text is cut short too.
    cut_short_ = false;
    elides_ = true;
    updateGeometry();
    update();
}

QSize VQLabel::sizeHint() const {
    QSize hint = QLabel::sizeHint();
    // The advance is rounded; a pixel more keeps a text that fits from being
    // elided by the painter's own measure.
    const QMargins margins = contentsMargins();
    hint.setWidth(fontMetrics().horizontalAdvance(full_text_.isEmpty() ? text() : full_text_) + 2 +
                  margins.left() + margins.right());
    return hint;
}

void VQLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (clickable_) {
        emit clicked();
    }
}

void VQLabel::paintEvent(QPaintEvent* event) {
    if (elides_) {
        // The label's own width: a paint event may cover only part of it.
        const QString elided =
            full_text_.isEmpty()
                ? QString()
                : fontMetrics().elidedText(full_text_, Qt::ElideRight, contentsRect().width());
        // Setting the same text again would schedule another paint, and so on
        // for ever.
        if (elided != text()) {
            setText(elided);
        }
        if (const bool cut = elided != full_text_; cut != cut_short_) {
            cut_short_ = cut;
            emit cut_short_changed(cut);
        }
    }
    QLabel::paintEvent(event);
}

}  // namespace vemba_qt
