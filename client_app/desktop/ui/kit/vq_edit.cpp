#include "client_app/desktop/ui/kit/vq_edit.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QRegularExpression>

namespace vemba_qt {

namespace {

// QLineEdit's own space between its frame and the text, both sides.
constexpr int kTextSideMargins = 2 * 2;
// A hint is not drawn smaller than this to fit a narrow field.
constexpr int kSmallestHintPx = 10;

// The pixel size a style sheet gives the font; 0 when it gives none.
int style_font_px(const QString& style) {
    static const QRegularExpression size("font-size:\\s*(\\d+)px");
    const QRegularExpressionMatch match = size.match(style);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

}  // namespace

VQEdit::VQEdit(const QString& hint, QWidget* parent)
    : QLineEdit(parent),
      hint_(hint),
      default_style_("font-weight:bold;font-size:13px;border:0px;color:#68707a;text-align:left;"),
      edit_style_("font-weight:bold;font-size:13px;border:0px;color:#000000;text-align:left;") {
    connect(this, &QLineEdit::textChanged, this, &VQEdit::use_edit_style_sheet);
    connect(this, &QLineEdit::textEdited, this, [this] { showing_hint_ = false; });
    connect(this, &QLineEdit::editingFinished, this, &VQEdit::handle_editing_finished);
    setContextMenuPolicy(Qt::NoContextMenu);
    setMaxLength(64);
    showing_hint_ = true;
    show_hint();
    use_read_only_style();
    use_default_style_sheet();
}

VQEdit::~VQEdit() {
    // Losing the focus while the widget is taken down finishes the editing;
    // that must not reach this object's slots any more.
    disconnect(this, nullptr, this, nullptr);
}

QString VQEdit::text() const { return showing_hint_ ? QString() : QLineEdit::text(); }

void VQEdit::setText(const QString& text) {
    // The flag goes first: textChanged handlers read text().
    showing_hint_ = false;
    QLineEdit::setText(text);
    use_read_only_style();
}

void VQEdit::setReadOnly(bool read_only) {
    QLineEdit::setReadOnly(read_only);
    use_read_only_style();
}

void VQEdit::set_style_sheets(const QString& default_style, const QString& edit_style) {
    default_style_ = default_style;
    edit_style_ = edit_style;
    // The hint's style is on already: the new one takes its place now, not at
    // the first edit (until then a parent's style sheet shows through).
    if (showing_hint_) {
        show_hint();
        use_default_style_sheet();
    } else {
        use_read_only_style();
    }
}

void VQEdit::set_clickable(bool clickable) {
    clickable_ = clickable;
    if (clickable && isReadOnly()) {
        setCursor(Qt::PointingHandCursor);
    }
}

void VQEdit::reset_to_hint() {
    showing_hint_ = true;
    show_hint();
    use_default_style_sheet();
}

// A hint longer than a narrow skin's field is drawn smaller, down to
// kSmallestHintPx; what still does not fit ends in an ellipsis instead of
// being cut off at the field's edge mid-letter.
void VQEdit::show_hint() {
    const QMargins margins = textMargins();
    const int room = contentsRect().width() - margins.left() - margins.right() - kTextSideMargins;
    const int style_px = style_font_px(default_style_);
    QFont face = font();
    int px = style_px;
    if (px > 0) face.setPixelSize(px);
    // Measured as the eliding measures, which rounds differently from
    // horizontalAdvance().
    const auto fits = [&] {
        return QFontMetrics(face).elidedText(hint_, Qt::ElideRight, room) == hint_;
    };
    while (room > 0 && px > kSmallestHintPx && !fits()) face.setPixelSize(--px);
    hint_style_ =
        px == style_px ? default_style_ : default_style_ + QString("font-size:%1px;").arg(px);
    const QString shown =
        room > 0 ? QFontMetrics(face).elidedText(hint_, Qt::ElideRight, room) : hint_;
    if (QLineEdit::text() != shown) QLineEdit::setText(shown);
}

void VQEdit::use_edit_style_sheet() { setStyleSheet(edit_style_); }

void VQEdit::use_default_style_sheet() {
    const QString& style = showing_hint_ ? hint_style_ : default_style_;
    if (styleSheet() != style) setStyleSheet(style);
}

void VQEdit::use_read_only_style() { setStyleSheet(isReadOnly() ? default_style_ : edit_style_); }

void VQEdit::handle_editing_finished() {
    if (!showing_hint_ && QLineEdit::text().trimmed().isEmpty()) {
        reset_to_hint();
    }
}

void VQEdit::mousePressEvent(QMouseEvent* event) {
    if (!clickable_) {
        return;
    }
    QLineEdit::mousePressEvent(event);
    emit clicked();
}

void VQEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (select_on_release_) {
        selectAll();
        select_on_release_ = false;
    }
}

void VQEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (clickable_) {
        QLineEdit::mouseDoubleClickEvent(event);
    }
}

void VQEdit::focusInEvent(QFocusEvent* event) {
    emit focusIn();
    if (showing_hint_) {
        showing_hint_ = false;
        QLineEdit::setText(QString());
        use_read_only_style();
    } else if (event->reason() == Qt::MouseFocusReason) {
        select_on_release_ = true;
    } else {
        select_on_release_ = false;
        selectAll();
    }
    QLineEdit::focusInEvent(event);
}

void VQEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    // Setting the hint's text turns the typing style on; the hint keeps its
    // own, at the size that fits the new width.
    if (showing_hint_) {
        show_hint();
        use_default_style_sheet();
    }
    setCursorPosition(0);
}

}  // namespace vemba_qt
