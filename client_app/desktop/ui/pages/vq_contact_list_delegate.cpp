#include "client_app/desktop/ui/pages/vq_contact_list_delegate.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <map>
#include <string>

#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_contact_list_model.h"

namespace vemba_qt {

namespace {

const QColor kPressed(0, 126, 232);
// The row the keys are on: the look of a focused link row.
const QColor kKeyboardCurrent(222, 233, 247);
const QColor kAlert(187, 25, 25);
// Light section bands with dark captions, and secondary text in a grey
// that still reads at 4.5:1 on white.
const QColor kHeaderTop(229, 233, 237);
const QColor kHeaderBottom(214, 219, 224);
const QColor kHeaderText(52, 60, 70);
const QColor kMutedText(95, 102, 112);
constexpr int kRowHeight = 40;
constexpr int kHeaderHeight = 20;
constexpr int kSubtitleBand = 18;

QString text_of(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QFont pixel_font(int pixels, int weight, const QString& family = QString()) {
    QFont font;
    if (!family.isEmpty()) font.setFamily(family);
    font.setPixelSize(pixels);
    if (weight >= 0) font.setWeight(weight);
    return font;
}

const QPixmap& cached_pixmap(const char* path) {
    static std::map<std::string, QPixmap> pixmaps;
    auto it = pixmaps.find(path);
    if (it == pixmaps.end()) it = pixmaps.emplace(path, QPixmap(path)).first;
    return it->second;
}

void draw_at_left_centre(QPainter* painter, const QRect& rect, const char* path) {
    const QPixmap& image = cached_pixmap(path);
    painter->drawPixmap(rect.left(), rect.top() + (rect.height() - image.height()) / 2, image);
}

}  // namespace

VQContactListDelegate::VQContactListDelegate(VQContactList* list)
    : QStyledItemDelegate(list), list_(list) {}

int VQContactListDelegate::row_height(bool header) const {
    return header && list_->with_headers() ? kHeaderHeight : kRowHeight;
}

QSize VQContactListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const ContactItem* row = list_->list_model()->row(index.row());
    if (row != nullptr && row->is_header() && list_->with_headers()) return QSize(1, kHeaderHeight);
    int width = 1;
    switch (index.column()) {
        case 0:
            if (list_->detail_mode() == 2 || list_->subtitle_mode() == 2)
                width = 70;
            else if (list_->selection_kind() != 0)
                width = 30;
            break;
        case 1:
            width = 160;
            break;
        case 2:
            width = list_->detail_mode() == 1 ? 70 : 1;
            break;
        case 3:
            width = list_->button2_mode() != 0 ? 40 : 1;
            break;
        case 4:
            width = list_->button1_mode() != 0 ? 40 : 1;
            break;
        default:
            break;
    }
    return QSize(width, kRowHeight);
}

void VQContactListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const VQContactListModel* model = list_->list_model();
    const ContactItem* found = model->row(index.row());
    if (found == nullptr) return;
    const ContactItem& row = *found;
    const QRect rect = option.rect;
    const int column = index.column();
    painter->save();

    if (row.is_header() && list_->with_headers()) {
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        gradient.setColorAt(0, kHeaderTop);
        gradient.setColorAt(1, kHeaderBottom);
        painter->fillRect(rect, gradient);
        const bool in_first_column = list_->detail_mode() == 2 || list_->subtitle_mode() == 2 ||
                                     list_->selection_kind() != 0;
        if (column == (in_first_column ? 0 : 1)) {
            painter->setFont(pixel_font(13, QFont::Bold, "Arial"));
            const QRect text_rect = rect.adjusted(16, 0, 0, 0);
            painter->setPen(kHeaderText);
            painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, text_of(row.name));
        }
        painter->restore();
        return;
    }

    if (index.row() == model->pressed_row() && !row.is_footer())
        painter->fillRect(rect, kPressed);
    else if (list_->hasFocus() && index.row() == list_->currentIndex().row())
        painter->fillRect(rect, kKeyboardCurrent);

    switch (column) {
        case 0:
            if (list_->selection_kind() == 2) {
                painter->fillRect(rect, Qt::gray);
            } else if (list_->selection_kind() == 1) {
                if (row.selected) {
                    draw_at_left_centre(painter, rect, ":/images/multiselect.png");
                } else {
                    painter->setRenderHint(QPainter::Antialiasing);
                    painter->setPen(QPen(kMutedText, 2));
                    painter->setBrush(Qt::NoBrush);
                    painter->drawEllipse(QPointF(rect.center()) + QPointF(0.5, 0.5), 9, 9);
                }
            } else if (list_->detail_mode() == 2) {
                painter->setFont(pixel_font(12, QFont::Bold));
                painter->setPen(kMutedText);
                painter->drawText(rect.adjusted(0, 0, -12, 0), Qt::AlignRight | Qt::AlignVCenter,
                                  text_of(row.detail));
            }
            break;
        case 1: {
            if (row.is_footer()) {
                painter->setFont(pixel_font(16, QFont::Bold));
                painter->setPen(kMutedText);
                painter->drawText(rect.adjusted(35, 0, 0, 0), Qt::AlignHCenter | Qt::AlignVCenter,
                                  text_of(row.name));
                break;
            }
            std::string second;
            if (list_->detail_mode() == 3)
                second = row.detail;
            else if (list_->subtitle_mode() == 3)
                second = row.subtitle;
            int weight = -1;
            if (row.flags & ITEM_BOLD)
                weight = QFont::Bold;
            else if (row.flags & ITEM_WEIGHT_BY_PRIMARY)
                weight = (row.flags & ITEM_PRIMARY) ? QFont::Bold : QFont::Normal;
            if (list_->detail_mode() == 3 || list_->detail_mode() == 2 ||
                list_->subtitle_mode() == 3)
                weight = QFont::DemiBold;
            const QFont name_font = pixel_font(16, weight);
            const QRect text_rect = rect.adjusted(10, 0, 0, 0);
            const QString name = text_of(row.name);
            const QColor name_colour = (row.flags & ITEM_ALERT) ? kAlert : QColor(Qt::black);
            if (second.empty()) {
                painter->setFont(name_font);
                painter->setPen(name_colour);
                painter->drawText(
                    text_rect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(name_font).elidedText(name, Qt::ElideRight, text_rect.width()));
                break;
            }
            const QRect band(text_rect.left(), rect.bottom() + 1 - kSubtitleBand, text_rect.width(),
                             kSubtitleBand);
            QString second_text = text_of(second);
            const int marker = second_text.indexOf(kOutboundMarker);
            if (marker >= 0) second_text.truncate(marker);
            const QFont second_font = pixel_font(11, -1);
            painter->setFont(second_font);
            painter->setPen(kMutedText);
            painter->drawText(band, Qt::AlignLeft | Qt::AlignTop, second_text);
            if (marker >= 0) {
                const int end =
                    band.left() + QFontMetrics(second_font).horizontalAdvance(second_text);
                painter->drawPixmap(end + 5, band.top() + 3,
                                    cached_pixmap(":/images/outbound_icon.png"));
            }
            const QRect name_rect(text_rect.left(), rect.top(), text_rect.width(),
                                  rect.height() - kSubtitleBand);
            painter->setFont(name_font);
            painter->setPen(name_colour);
            painter->drawText(
                name_rect, Qt::AlignLeft | Qt::AlignBottom,
                QFontMetrics(name_font).elidedText(name, Qt::ElideRight, name_rect.width()));
            break;
        }
        case 2: {
            if (list_->detail_mode() != 1) break;
            painter->setFont(pixel_font(11, -1));
            painter->setPen(kMutedText);
            const QString detail = text_of(row.detail);
            const int split = detail.indexOf("\r\n");
            const QRect text_rect = rect.adjusted(0, 0, -10, 0);
            if (split < 0) {
                painter->drawText(text_rect, Qt::AlignRight | Qt::AlignVCenter, detail);
                break;
            }
            const int lower =
                (list_->subtitle_mode() == 3 && !row.subtitle.empty()) ? kSubtitleBand : 21;
            const QRect upper_rect(text_rect.left(), text_rect.top(), text_rect.width(),
                                   text_rect.height() - lower);
            const QRect lower_rect(text_rect.left(), text_rect.bottom() + 1 - lower,
                                   text_rect.width(), lower);
            painter->drawText(upper_rect, Qt::AlignRight | Qt::AlignBottom, detail.left(split));
            painter->drawText(lower_rect, Qt::AlignRight | Qt::AlignTop, detail.mid(split + 2));
            break;
        }
        case 4:
            if (list_->button1_mode() == 1) {
                if ((row.flags & ITEM_PRIMARY) && !row.is_footer())
                    draw_at_left_centre(painter, rect, ":/images/contacts_btn_call.png");
            } else if (list_->button1_mode() == 2) {
                draw_at_left_centre(painter, rect, ":/images/set_btn.png");
            } else if (list_->button1_mode() == 3 && row.key == model->current_key()) {
                draw_at_left_centre(painter, rect, ":/images/check_flag.png");
            }
            break;
        default:
            break;
    }
    painter->setPen(Qt::lightGray);
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
}

}  // namespace vemba_qt
