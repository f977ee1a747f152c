#pragma once

#include "client_app/desktop/ui/kit/vq_link_item.h"

class QLabel;

namespace vemba_qt {

// The profile row of the settings: three lines of text and an arrow.
class VQProfLink : public VQLinkItem {
    Q_OBJECT
  public:
    explicit VQProfLink(QWidget* parent);

    void set_texts(const QString& first, const QString& second, const QString& third);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QLabel* lines_[3];
    QLabel* arrow_;
};

}  // namespace vemba_qt
