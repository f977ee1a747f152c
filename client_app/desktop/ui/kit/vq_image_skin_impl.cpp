#include "client_app/desktop/ui/kit/vq_image_skin_impl.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

#include "client_app/desktop/ui/kit/vq_skinned_dialog.h"
#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

int corner_at(int x, int y, int w, int h) {
    constexpr int kReach = 60;
    if (std::abs(x) + std::abs(y) < kReach) return kTopLeft;
    if (std::abs(x - w) + std::abs(y - h) < kReach) return kBottomRight;
    if (std::abs(x - w) + std::abs(y) < kReach) return kTopRight;
    if (std::abs(x) + std::abs(y - h) < kReach) return kBottomLeft;
    return kNoCorner;
}

VQImageSkinImpl::VQImageSkinImpl(VQSkinnedDialog* dialog) : VQSkinImpl(dialog) {}

VQImageSkinImpl::~VQImageSkinImpl() = default;

void VQImageSkinImpl::init_window() {
    dialog_->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinimizeButtonHint);
    dialog_->setAttribute(Qt::WA_TranslucentBackground, true);
    dialog_->setWindowTitle("Vemba");
}

void VQImageSkinImpl::apply_size_limits() {
    dialog_->setMinimumSize(scaled_size(base_size(), min_scale()));
    dialog_->setMaximumSize(scaled_size(base_size(), max_scale()));
    dialog_->setMouseTracking(true);
}

void VQImageSkinImpl::fit_to_screen(bool) {}

bool VQImageSkinImpl::show_event(QShowEvent*) { return true; }

bool VQImageSkinImpl::paint_event(QPaintEvent*) {
    if (cached_frame_) {
        QPainter painter(dialog_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(0, 0, *cached_frame_);
    }
    return true;
}

bool VQImageSkinImpl::resize_event(QResizeEvent* event) {
    // The picture keeps its proportions. A size from elsewhere (a window
    // manager's resize) that would stretch it is put right, led by the
    // height, once this resize is over.
    if (!frame_.isNull() && !proportional(event->size())) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!proportional(dialog_->size()))
                    dialog_->resize(proportional_size(dialog_->height()));
            },
            Qt::QueuedConnection);
    }
    rebuild_cached_frame();
    return true;
}

bool VQImageSkinImpl::proportional(const QSize& size) const {
    const QSize kept = proportional_size(size.height());
    // Within a pixel: sizes are rounded.
    return std::abs(kept.width() - size.width()) <= 1 &&
           std::abs(kept.height() - size.height()) <= 1;
}

QSize VQImageSkinImpl::proportional_size(int height) const {
    const double factor = static_cast<double>(height) / base_height_;
    return scaled_size(base_size(), std::clamp(factor, min_scale(), max_scale()));
}

void VQImageSkinImpl::rebuild_cached_frame() {
    cached_frame_.reset();
    if (frame_.isNull()) return;
    cached_frame_ = std::make_unique<QPixmap>(dialog_->size());
    cached_frame_->fill(Qt::transparent);
    QPainter painter(cached_frame_.get());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(dialog_->rect(), frame_);
}

void VQImageSkinImpl::set_frame(const QPixmap& frame, int base_width, int base_height, int left,
                                int top, int right, int bottom, QWidget* top_widget,
                                QWidget* bottom_widget, QWidget* left_widget, QWidget* right_widget,
                                bool use_margins) {
    // The host leaves its layout before that layout is deleted below.
    dialog_->detach_host();
    QVBoxLayout* main = dialog_->main_layout();
    while (main->count() > 0) delete main->takeAt(0);  // the items, not their widgets
    base_width_ = base_width;
    base_height_ = base_height;
    cached_frame_.reset();
    const int left_margin = use_margins ? left : 0;
    const int top_margin = use_margins ? top : 0;
    const int right_margin = use_margins ? base_width - right : 0;
    const int bottom_margin = use_margins ? base_height - bottom : 0;

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (left_widget != nullptr)
        row->addWidget(left_widget, left_margin);
    else
        row->addStretch(left_margin);
    dialog_->attach_host(row, default_size().width());
    host_layout_ = row;
    if (right_widget != nullptr)
        row->addWidget(right_widget, right_margin);
    else
        row->addStretch(right_margin);

    if (top_widget != nullptr)
        main->addWidget(top_widget, top_margin);
    else
        main->addStretch(top_margin);
    main->addLayout(row, default_size().height());
    if (bottom_widget != nullptr)
        main->addWidget(bottom_widget, bottom_margin);
    else
        main->addStretch(bottom_margin);

    // Cleared whether or not the picture loaded: a skin never starts with a
    // corner held.
    active_corner_ = kNoCorner;
    moving_ = false;
    if (frame.isNull()) {
        ZK_LOG_WARN(win_ui, "%s: the skin's picture did not load; the window draws no frame",
                    "vemba_qt::VQImageSkinImpl::set_frame");
        return;
    }
    frame_ = frame;
    rebuild_cached_frame();
    if (resize_timer_ == nullptr) {
        resize_timer_ = new VQTimer(this);
        connect(resize_timer_, &VQTimer::timeout, this, &VQImageSkinImpl::check_resize);
    }
}

bool VQImageSkinImpl::mouse_press_event(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return true;
    active_corner_ = corner_at(event->x(), event->y(), dialog_->width(), dialog_->height());
    last_x_ = drag_x_ = event->globalX();
    last_y_ = drag_y_ = event->globalY();
    if (active_corner_ != kNoCorner && resize_timer_ != nullptr)
        resize_timer_->start(kResizeCheckMs);
    return true;
}

bool VQImageSkinImpl::mouse_move_event(QMouseEvent* event) {
    const int corner = corner_at(event->x(), event->y(), dialog_->width(), dialog_->height());
    const bool left_held = (event->buttons() & Qt::LeftButton) != 0;
    if ((corner != kNoCorner || active_corner_ != kNoCorner) && !moving_) {
        if (event->buttons() == Qt::NoButton) {
            dialog_->setCursor(corner == kTopLeft || corner == kBottomRight ? Qt::SizeFDiagCursor
                                                                            : Qt::SizeBDiagCursor);
        } else {
            last_x_ = event->globalX();
            last_y_ = event->globalY();
            if (active_corner_ == kNoCorner) {
                active_corner_ = corner;
                if (resize_timer_ != nullptr) resize_timer_->start(kResizeCheckMs);
            }
        }
    } else if (!left_held) {
        active_corner_ = kNoCorner;
        dialog_->setCursor(Qt::ArrowCursor);
    }
    if (left_held && (drag_x_ != 0 || drag_y_ != 0) && active_corner_ == kNoCorner) {
        dialog_->setCursor(Qt::ArrowCursor);
        moving_ = true;
        dialog_->move(dialog_->pos() +
                      QPoint(event->globalX() - drag_x_, event->globalY() - drag_y_));
        drag_x_ = event->globalX();
        drag_y_ = event->globalY();
    }
    return true;
}

bool VQImageSkinImpl::mouse_release_event(QMouseEvent* event) {
    moving_ = false;
    if (active_corner_ != kNoCorner) {
        last_x_ = event->globalX();
        last_y_ = event->globalY();
        check_resize();
        active_corner_ = kNoCorner;
        if (corner_at(event->x(), event->y(), dialog_->width(), dialog_->height()) == kNoCorner) {
            dialog_->setCursor(Qt::ArrowCursor);
        }
    }
    if (resize_timer_ != nullptr) resize_timer_->stop();
    drag_x_ = drag_y_ = 0;
    return true;
}

void VQImageSkinImpl::check_resize() {
    const QRect frame = dialog_->geometry();
    const int x = frame.x();
    const int y = frame.y();
    const int width = frame.width();
    const int height = frame.height();
    const double bw = base_width_;
    const double bh = base_height_;
    const auto clamp = [this](double factor) {
        return std::min(std::max(factor, min_scale()), max_scale());
    };
    double factor = 0;
    switch (active_corner_) {
        case kBottomRight:
            // Bound only by the window's own minimum and maximum size.
            factor = std::max((last_x_ - x) / bw, (last_y_ - y) / bh);
            dialog_->resize(scaled_size(base_size(), factor));
            return;
        case kBottomLeft:
            factor = clamp(std::max((x + width - last_x_) / bw, (last_y_ - y) / bh));
            break;
        case kTopRight:
            factor = clamp(std::max((last_x_ - x) / bw, (y + height - last_y_) / bh));
            break;
        case kTopLeft:
            factor = clamp(std::max((x + width - last_x_) / bw, (y + height - last_y_) / bh));
            break;
        default:
            return;
    }
    const QSize size = scaled_size(base_size(), factor);
    const int left = active_corner_ == kTopRight ? x : x + width - size.width();
    const int top = active_corner_ == kBottomLeft ? y : y + height - size.height();
    dialog_->setGeometry(left, top, size.width(), size.height());
}

}  // namespace vemba_qt
