#pragma once

#include "client_app/desktop/ui/kit/vq_image_skin_impl.h"

class QPushButton;

namespace vemba_qt {

// The phone skin in portrait form, with its own minimise and close buttons
// that show while the mouse is over the window.
class VQIPhoneSkinImpl : public VQImageSkinImpl {
    Q_OBJECT
  public:
    explicit VQIPhoneSkinImpl(VQSkinnedDialog* dialog);
    ~VQIPhoneSkinImpl() override;

    bool enter_event(QEvent* event) override;
    bool leave_event(QEvent* event) override;
    double max_scale() const override { return 1.25; }

    QPushButton* minimise_button() const { return minimise_; }
    QPushButton* close_button() const { return close_; }

  private:
    QWidget* button_bar_;
    QPushButton* minimise_;
    QPushButton* close_;
};

// The phone skin turned sideways, for video shown in landscape; no buttons.
class VQRotatedIPhoneSkinImpl : public VQImageSkinImpl {
    Q_OBJECT
  public:
    explicit VQRotatedIPhoneSkinImpl(VQSkinnedDialog* dialog);

    QSize default_size() const override { return QSize(480, 320); }
    double max_scale() const override { return 1.25; }
};

}  // namespace vemba_qt
