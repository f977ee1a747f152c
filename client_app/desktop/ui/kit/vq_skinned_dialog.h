#pragma once

#include <QString>
#include <memory>

#include "client_app/desktop/ui/kit/vq_dialog.h"

namespace vemba_qt {

class VQSkinImpl;

// A window that wears a skin: 0 the standard framed window, 1 the phone (in
// landscape form while the video is turned sideways). It keeps its size and
// position in the desktop settings, so it reopens where it was.
class VQSkinnedDialog : public VQDialog {
    Q_OBJECT
  public:
    static constexpr int kStandardSkin = 0;
    static constexpr int kPhoneSkin = 1;

    VQSkinnedDialog(int skin_id, QWidget* overlay_host, QWidget* parent);
    ~VQSkinnedDialog() override;

    // Replaces the skin. An id other than 0 and 1 gets the phone skin.
    void set_skin(int skin_id, bool rotated);
    int skin_id() const { return skin_id_; }
    VQSkinImpl* skin() const { return skin_.get(); }
    static QString skin_name(int skin_id);

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void place_initially();

    std::unique_ptr<VQSkinImpl> skin_;
    int skin_id_ = kPhoneSkin;
};

}  // namespace vemba_qt
