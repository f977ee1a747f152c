#pragma once

#include <QObject>

namespace vemba_qt {

// Counts unseen items and announces the tab badge's text: empty for 0, else
// the count in decimal.
class VQNotificationDelegate : public QObject {
    Q_OBJECT
  public:
    explicit VQNotificationDelegate(QObject* parent);

    void set_count(int count);
    void add_count(int amount);
    void clear_count();
    int count() const { return count_; }

  signals:
    void set_notification(const QString& text);

  private:
    void announce();

    int count_ = 0;
};

}  // namespace vemba_qt
