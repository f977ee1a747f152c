#include "client_app/desktop/ui/tabs/vq_tab_widget.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "client_app/desktop/ui/tabs/vq_tab_page.h"

namespace vemba_qt {

namespace {

const QColor kPlainGray(160, 160, 164);

// Recolours the pixmap's opaque parts with `brush`, keeping its alpha.
void tint(QPixmap& pixmap, const QBrush& brush) {
    QPainter painter(&pixmap);
    // Qt 5.15 folds high-quality antialiasing into Antialiasing.
    painter.setRenderHints(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.setPen(Qt::NoPen);
    painter.fillRect(pixmap.rect(), brush);
}

QFont badge_font() {
    QFont font;
    font.setPixelSize(11);
    font.setWeight(75);
    return font;
}

}  // namespace

VQTabButton::VQTabButton(int index, const QString& text, const QString& image_path, QWidget* parent)
    : QPushButton(parent),
      index_(index),
      icon_(image_path),
      selected_icon_(image_path),
      text_(text) {
    setMinimumWidth(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // The label and badge are painted: assistive technology gets them here.
    setAccessibleName(text);
    connect(this, &QPushButton::clicked, this, &VQTabButton::handle_clicked);

    tint(icon_, kPlainGray);
    const QRect r = selected_icon_.rect();
    QLinearGradient blue(r.left(), r.top(), r.left() + r.width() / 3, r.bottom());
    blue.setColorAt(0, QColor(201, 218, 247));
    blue.setColorAt(0.65, QColor(126, 183, 236));
    blue.setColorAt(0.66, QColor(39, 144, 243));
    blue.setColorAt(1, QColor(61, 197, 250));
    tint(selected_icon_, blue);
}

void VQTabButton::set_selected(bool selected) {
    selected_ = selected;
    update();
}

void VQTabButton::set_text(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    update();
}

void VQTabButton::handle_clicked() { emit switch_to(index_); }

void VQTabButton::set_notification(const QString& text) {
    badge_text_ = text;
    setAccessibleDescription(text);
    update();
}

void VQTabButton::clear_notification() {
    badge_text_.clear();
    setAccessibleDescription(QString());
    update();
}

QPoint VQTabButton::icon_origin_in(const QRect& area) const {
    const int x1 = area.left();
    const int x2 = area.right();
    return QPoint((x1 + x2) / 2 - icon_.width() / 2, area.top() + 7);
}

QRect VQTabButton::badge_rect_in(const QRect& area) const {
    if (badge_text_.isEmpty()) return QRect();
    const QFontMetrics metrics(badge_font());
    const int tw = metrics.horizontalAdvance(badge_text_);
    const int th = metrics.height();
    const int r = std::max(tw, th) / 2 + 1;
    const QPoint icon = icon_origin_in(area);
    return QRect(icon.x() + icon_.width() - r - 2, icon.y() - r + 6, 2 * r, 2 * r);
}

QRect VQTabButton::badge_rect() const { return badge_rect_in(rect()); }

QRect VQTabButton::icon_rect() const { return QRect(icon_origin_in(rect()), icon_.size()); }

void VQTabButton::paintEvent(QPaintEvent* event) {
    // Always laid out on the whole button: a partial repaint is clipped, not
    // drawn shifted into the dirty rectangle.
    const QRect area = rect();
    Q_UNUSED(event);
    const int x1 = area.left();
    const int y1 = area.top();
    const int x2 = area.right();
    const int y2 = area.bottom();
    QPainter painter(this);
    // Qt 5.15 folds high-quality antialiasing into Antialiasing.
    painter.setRenderHints(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    QLinearGradient background(x1, y1, x1, y2);
    background.setColorAt(0, QColor(47, 47, 47));
    background.setColorAt(0.49, QColor(20, 20, 20));
    background.setColorAt(0.5, QColor(0, 0, 0));
    background.setColorAt(1, QColor(0, 0, 0));
    painter.fillRect(area, background);

    if (selected_) {
        QLinearGradient lit(x1, y1, x1, y2);
        lit.setColorAt(0, QColor(72, 72, 72));
        lit.setColorAt(0.49, QColor(54, 54, 54));
        lit.setColorAt(0.5, QColor(37, 37, 37));
        lit.setColorAt(1, QColor(37, 37, 37));
        painter.setBrush(lit);
        painter.drawRoundedRect(QRect(QPoint(x1 + 4, y1 + 4), QPoint(x2 - 4, y2)), 7, 7,
                                Qt::AbsoluteSize);
    }

    const QPoint icon = icon_origin_in(area);
    painter.drawPixmap(icon, selected_ ? selected_icon_ : icon_);

    QFont label_font("Arial");
    label_font.setPixelSize(10);
    painter.setFont(label_font);
    painter.setPen(selected_ ? QColor(Qt::white) : kPlainGray);
    painter.drawText(QRect(QPoint(x1, y1 + 37), QPoint(x2, y2)), Qt::AlignHCenter | Qt::AlignTop,
                     text_);

    if (!badge_text_.isEmpty()) {
        const QRect square = badge_rect_in(area);
        painter.setFont(badge_font());
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(QBrush(Qt::red));
        painter.drawEllipse(square);
        painter.drawText(square.adjusted(1, 0, 0, 0), Qt::AlignCenter, badge_text_);
    }
}

VQTabWidget::VQTabWidget(QWidget* parent) : QWidget(parent) {
    page_stack_ = new QStackedWidget(this);
    button_bar_ = new QWidget(this);
    button_bar_->setFixedHeight(kButtonBarHeight);
    button_row_ = new QHBoxLayout(button_bar_);
    button_row_->setContentsMargins(0, 0, 0, 0);
    button_row_->setSpacing(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(page_stack_, 1);
    layout->addWidget(button_bar_, 0);
    // Only while the tabs are shown: a shortcut of a hidden widget is off.
    const std::pair<const char*, int> steps[] = {{"Ctrl+Tab", 1},
                                                 {"Ctrl+PgDown", 1},
                                                 // Shift+Tab comes as Backtab.
                                                 {"Ctrl+Shift+Backtab", -1},
                                                 {"Ctrl+PgUp", -1}};
    for (const auto& [keys, step] : steps) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        connect(shortcut, &QShortcut::activated, this, [this, step = step] { step_tab(step); });
    }
}

void VQTabWidget::step_tab(int step) {
    const int count = static_cast<int>(buttons_.size());
    if (count == 0) return;
    const int from = current_button_index_ < 0 ? 0 : current_button_index_;
    emit currentChanged(((from + step) % count + count) % count);
}

void VQTabWidget::add_page(VQTabPage* page) {
    page_index_[page] = page_stack_->count();
    page_stack_->addWidget(page);
}

VQTabButton* VQTabWidget::add_tab(const QString& text, const QString& image_path,
                                  QObject* notification_source) {
    const int index = static_cast<int>(buttons_.size());
    auto* button = new VQTabButton(index, text, image_path, button_bar_);
    button_row_->addWidget(button, 0);
    buttons_.push_back(button);
    button_index_[button] = index;
    connect(button, &VQTabButton::switch_to, this, &VQTabWidget::currentChanged);
    if (index < 9) {
        auto* shortcut = new QShortcut(QKeySequence(QString("Ctrl+%1").arg(index + 1)), this);
        connect(shortcut, &QShortcut::activated, button, &VQTabButton::handle_clicked);
    }
    if (notification_source != nullptr)
        connect(notification_source, SIGNAL(set_notification(QString)), button,
                SLOT(set_notification(QString)));
    return button;
}

void VQTabWidget::select_button(VQTabButton* button) {
    if (current_button_index_ != -1) buttons_[current_button_index_]->set_selected(false);
    current_button_index_ = button_index_.at(button);
    button->set_selected(true);
}

void VQTabWidget::set_current_page(VQTabPage* page) {
    page_stack_->setCurrentIndex(page_index_.at(page));
}

QWidget* VQTabWidget::current_widget() const { return page_stack_->currentWidget(); }

}  // namespace vemba_qt
