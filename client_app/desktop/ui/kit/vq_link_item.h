#pragma once

#include <QFrame>

namespace vemba_qt {

// The clickable white row that settings lists and forms are made of: normal,
// hover and pressed looks, and clicked() on release. Tab reaches a clickable
// row (shown tinted) and Space or Return click it. Subclasses
// fill content().
class VQLinkItem : public QFrame {
    Q_OBJECT
  public:
    explicit VQLinkItem(QWidget* parent);

    QWidget* content() const { return content_; }
    bool clickable() const { return clickable_; }

  signals:
    void clicked();

  public slots:
    virtual void set_clickable(bool clickable);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* content_;
    bool clickable_ = true;
};

}  // namespace vemba_qt
