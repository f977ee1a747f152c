#pragma once

#include <QLabel>

namespace vemba_qt {

// A label that shows a long text elided at the right (asking the layout for
// the full width) and reports clicks. Once given an elided text it shows
// exactly the last one given, an empty one included, and names itself by
// the whole text to assistive technology.
class VQLabel : public QLabel {
    Q_OBJECT
  public:
    explicit VQLabel(QWidget* parent);

    void set_clickable(bool clickable);
    void set_elided_text(const QString& text);
    const QString& full_text() const { return full_text_; }
    // Whether the elided text last drawn was cut short.
    bool cut_short() const { return cut_short_; }

    QSize sizeHint() const override;

  signals:
    void clicked();
    // The elided text drawn became cut short, or whole again.
    void cut_short_changed(bool cut_short);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QString full_text_;
    bool elides_ = false;  // set_elided_text was called
    bool clickable_ = true;
    bool cut_short_ = false;
};

}  // namespace vemba_qt
