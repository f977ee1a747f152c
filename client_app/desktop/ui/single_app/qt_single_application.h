// The program's application object: it owns the single-instance peer, turns
// texts handed over by later starts into actions, and reacts to the system's
// suspend, resume and session-end notices.
#pragma once

#include <QApplication>
#include <QString>
#include <string>

namespace vemba::desktop {
class sleep_notices;
}

namespace vemba_qt {

class QtLocalPeer;

class QtSingleApplication : public QApplication {
    Q_OBJECT
  public:
    static constexpr const char* kAppId = "vemba";
    static constexpr const char* kRunMessage = "run vemba";
    static constexpr const char* kUrlMessagePrefix = "Run Vemba from URL:";
    static constexpr int kSendTimeoutMs = 5000;

    QtSingleApplication(int& argc, char** argv, bool gui_enabled = true);
    ~QtSingleApplication() override;

    bool isRunning();
    QtLocalPeer* peer() const { return peer_; }

  public slots:
    bool sendMessage(const QString& message, int timeout);
    bool sendMessage(const QString& message) { return sendMessage(message, kSendTimeoutMs); }
    void receive_message(const QString& text);

  private:
    void sysInit(const QString& app_id);

    QtLocalPeer* peer_ = nullptr;
    vemba::desktop::sleep_notices* sleep_notices_ = nullptr;
};

// What a text handed over by a later start asks for: the window in front,
// and with a log-control address (everything after the text's first ":")
// also that address.
struct HandOff {
    bool show_window = false;
    bool has_address = false;
    std::string address;
};
HandOff hand_off_of(const QString& text);

// Brings the main window to the front and tells the core the application is
// in the foreground.
void show_main_dialog();

}  // namespace vemba_qt
