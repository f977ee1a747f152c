#include "client_app/desktop/drivers/video/render/win_renderer.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTransform>
#include <cstring>

#include "client_base/log/vemba_log.h"

namespace zindrok::video {

WinRenderer::WinRenderer() : QLabel(nullptr) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Emitted on another thread, these are queued to the GUI thread, the only
    // one that may touch the QPixmap canvas.
    connect(this, &WinRenderer::render_image, this, &WinRenderer::handle_render_image);
    connect(this, &WinRenderer::clear_image, this, &WinRenderer::handle_clear_image);
}

WinRenderer::~WinRenderer() { disconnect(); }

bool WinRenderer::init() {
    std::lock_guard<std::mutex> lock(lock_);
    if (remoteBuffer_) std::memset(remoteBuffer_.get(), 0, kFrameBytes);
    if (localBuffer_) std::memset(localBuffer_.get(), 0, kFrameBytes);
    return true;
}

void WinRenderer::clear() { emit clear_image(); }

void WinRenderer::handle_clear_image() {
    if (canvas_) canvas_->fill(Qt::black);
}

bool WinRenderer::fits(int height, int bytesPerLine, const char* entry) {
    if (bytesPerLine <= 0 ||
        static_cast<size_t>(height) * static_cast<size_t>(bytesPerLine) > kFrameBytes) {
        ZK_LOG_WARN(vcapture, "%s: frame of %d lines of %d bytes dropped", entry, height,
                    bytesPerLine);
        return false;
    }
    return true;
}

void WinRenderer::holdBuffer(std::unique_ptr<unsigned char[]>& buffer) {
    // Made with the first picture: every program has a renderer, few show
    // pictures, and each buffer is megabytes. A picture fills the rows it uses.
    if (!buffer) buffer = std::make_unique_for_overwrite<unsigned char[]>(kFrameBytes);
}

void WinRenderer::render(const unsigned char* pixels, int width, int height, int bytesPerLine) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (pixels == nullptr || width <= 0 || height <= 0) return;
        if (!fits(height, bytesPerLine, "render") || int64_t(bytesPerLine) < int64_t(width) * 2)
            return;
        holdBuffer(remoteBuffer_);
        std::memcpy(remoteBuffer_.get(), pixels, static_cast<size_t>(height) * bytesPerLine);
        QImage image(remoteBuffer_.get(), width, height, bytesPerLine, QImage::Format_RGB16);
        if (!active_) localImage_ = QImage();
        remoteImage_ = image;
        remoteWidth_ = width;
        remoteHeight_ = height;
    }
    // Outside the lock: on the GUI thread the connection composes at once,
    // and the composition takes the lock itself.
    emit render_image();
}

void WinRenderer::renderLocal(const unsigned char* pixels, int width, int height,
                              int bytesPerLine) {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!fits(height, bytesPerLine, "renderLocal") ||
            int64_t(bytesPerLine) < int64_t(width) * 3)
            return;
        holdBuffer(localBuffer_);
        std::memcpy(localBuffer_.get(), pixels, static_cast<size_t>(height) * bytesPerLine);
        localImage_ =
            QImage(localBuffer_.get(), width, height, bytesPerLine, QImage::Format_RGB888);
        if (!active_) remoteImage_ = QImage();
    }
    compose();
    repaint();
}

void WinRenderer::handle_render_image() {
    compose();
    repaint();
}

void WinRenderer::setActive(bool active) {
    {
        std::lock_guard<std::mutex> lock(lock_);  // render reads it on the pipeline's thread
        active_ = active;
    }
    if (!active) {
        insetRect_ = QRect();
        swapped_ = false;
    }
}

void WinRenderer::setRotation(int degrees) {
    rotation_ = degrees % 360;
    if (canvas_) canvas_->fill(Qt::black);
}

void WinRenderer::clearDisplay() {
    if (canvas_) {
        canvas_->fill(Qt::black);
        setPixmap(*canvas_);
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (!remoteImage_.isNull()) remoteImage_.fill(0);
    if (!localImage_.isNull()) localImage_.fill(0);
    swapped_ = false;
}

void WinRenderer::compose() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!canvas_) return;
    const QImage* main = nullptr;
    const QImage* inset = nullptr;
    if (active_) {
        if (remoteImage_.isNull()) {
            if (!localImage_.isNull()) main = &localImage_;
        } else if (!swapped_) {
            main = &remoteImage_;
            if (!localImage_.isNull()) inset = &localImage_;
        } else if (!localImage_.isNull()) {
            main = &localImage_;
            inset = &remoteImage_;
        }
    } else {
        main = !remoteImage_.isNull()  ? &remoteImage_
               : !localImage_.isNull() ? &localImage_
                                       : nullptr;
    }
    if (main == nullptr) return;
    QTransform turn;
    turn.rotate((rotation_ + 90) % 360);
    const QImage mainPicture = main->transformed(turn);
    const QRect canvasRect = canvas_->rect();
    const int W = canvasRect.width(), H = canvasRect.height();
    const int w = mainPicture.width(), h = mainPicture.height();
    if (w <= 0 || h <= 0) return;
    QRect target;
    const int g = W * h / w;
    if (g < H) {
        target = QRect(canvasRect.left(), canvasRect.top() + (H - g) / 2, W, g);
    } else {
        const int t = H * w / h;
        target = QRect(canvasRect.left() + (W - t) / 2, canvasRect.top(), t, H);
    }
    if (!mainRect_.isNull() && target != mainRect_) canvas_->fill(Qt::black);
    mainRect_ = target;
    QPainter painter(canvas_.get());
    painter.drawImage(target, mainPicture);
    if (inset != nullptr) {
        const QImage insetPicture = inset->transformed(turn);
        const int bar = (H - target.height()) / 2;
        const int offset = 36 - bar > 0 ? 36 - bar : 4;
        const int insetHeight = target.height() / 4;
        const int bottom = target.bottom() - offset - 1;
        insetRect_ =
            QRect(target.left() + 5, bottom - insetHeight + 1, target.width() / 4, insetHeight);
        painter.drawImage(insetRect_, insetPicture);
        painter.setPen(Qt::white);
        painter.drawRoundedRect(QRectF(insetRect_.adjusted(-1, -1, 1, 1)), 2.0, 2.0,
                                Qt::AbsoluteSize);
    }
    painter.end();
    setPixmap(*canvas_);
}

void WinRenderer::resizeEvent(QResizeEvent* event) {
    canvas_ = std::make_unique<QPixmap>(event->size());
    canvas_->fill(Qt::black);
    QLabel::resizeEvent(event);
}

void WinRenderer::mousePressEvent(QMouseEvent* event) {
    bool both;
    {
        std::lock_guard<std::mutex> lock(lock_);
        both = !remoteImage_.isNull() && !localImage_.isNull();
    }
    if (active_ && both && !insetRect_.isNull() && insetRect_.contains(event->pos()))
        swapped_ = !swapped_;
    QLabel::mousePressEvent(event);
}

}  // namespace zindrok::video
