// The system's suspend and resume notices: logind's PrepareForSleep signal on
// the system bus. Only the owner of "org.freedesktop.login1" is listened to,
// so no other program on the bus can make the client think it sleeps.
#pragma once

#include <QObject>

namespace vemba::desktop {

class sleep_notices : public QObject {
    Q_OBJECT
  public:
    explicit sleep_notices(QObject* parent = nullptr);

    // False (logged) when the system bus cannot be reached: no notices come.
    bool listening() const { return listening_; }

  signals:
    void about_to_sleep();
    void resumed();

  private slots:
    void on_prepare_for_sleep(bool start);

  private:
    bool listening_ = false;
};

}  // namespace vemba::desktop
