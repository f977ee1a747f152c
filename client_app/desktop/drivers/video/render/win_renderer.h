// The video renderer driver (type 3), which is also the label that shows the
// video on the call page: the peer's picture (RGB 5-6-5 frames from the
// receive pipeline, on its thread) and the local preview (RGB24 frames from
// the call page). Active, one picture fills the widget with black bars and
// the other is a quarter-size inset in the lower left, swapped by a click.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <memory>
#include <mutex>

#include "client_core/common/driver/renderer.h"

namespace zindrok::video {

class WinRenderer : public QLabel, public Renderer {
    Q_OBJECT

  public:
    // "R", "G", "B", 16 in memory.
    static constexpr uint32_t kFormatRgb565 = 0x10424752;
    static constexpr size_t kFrameBytes = 1024 * 768 * 3;

    WinRenderer();
    ~WinRenderer() override;

    int32_t getDriverType() const override { return Renderer::getDriverType(); }
    // The driver side (init, clear, render) is called from the core's
    // threads: it touches the canvas only on the GUI thread.
    bool init() override;
    uint32_t getFormat() override { return kFormatRgb565; }
    // Any thread; the canvas is blacked later on the GUI thread.
    void clear() override;
    // Any thread; the picture is composed later on the GUI thread.
    void render(const unsigned char* pixels, int width, int height, int bytesPerLine) override;

    // GUI thread.
    void renderLocal(const unsigned char* pixels, int width, int height, int bytesPerLine);
    void setActive(bool active);
    void setRotation(int degrees);
    void clearDisplay();

    int rotation() const { return rotation_; }
    bool swapped() const { return swapped_; }
    QRect mainRect() const { return mainRect_; }
    QRect insetRect() const { return insetRect_; }

  signals:
    void render_image();
    void clear_image();

  public slots:
    void handle_render_image();
    void handle_clear_image();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void compose();
    // False (WARN) for a frame that does not fit the buffers.
    static bool fits(int height, int bytesPerLine, const char* entry);
    // Under lock_.
    static void holdBuffer(std::unique_ptr<unsigned char[]>& buffer);

    int rotation_ = 0;
    bool active_ = false;
    int remoteWidth_ = 0;
    int remoteHeight_ = 0;
    bool swapped_ = false;
    std::unique_ptr<QPixmap> canvas_;
    // Made with the first picture of each kind.
    std::unique_ptr<unsigned char[]> remoteBuffer_;
    std::unique_ptr<unsigned char[]> localBuffer_;
    // Guards the buffers, the images and active_ (a pthread mutex, which
    // ThreadSanitizer sees).
    std::mutex lock_;
    QImage remoteImage_;
    QImage localImage_;
    QRect insetRect_;
    QRect mainRect_;
};

}  // namespace zindrok::video
