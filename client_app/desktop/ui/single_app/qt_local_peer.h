// The single-instance peer: the first instance of the program for this user
// holds an exclusive lock on a lock file and listens on a local socket beside
// it; a later start finds the lock taken and hands the first instance one
// text over that socket.
//
// Wire format of one message: a 32-bit big-endian byte count, then the text
// as UTF-16 code units, each big-endian. The socket and the lock live in the
// user's own runtime folder with user-only access, so no other account can
// hand a text in.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include "client_app/desktop/ui/single_app/qt_locked_file.h"

class QLocalSocket;

namespace vemba_qt {

class QtLocalPeer : public QObject {
    Q_OBJECT
  public:
    // The longest text accepted from a peer, in bytes on the wire.
    static constexpr quint32 kMaxMessageBytes = 64 * 1024;
    // How long a connection may take to deliver its whole message.
    static constexpr int kReceiveDeadlineMs = 5000;

    QtLocalPeer(QObject* parent, const QString& app_id);
    ~QtLocalPeer() override;

    // True when another instance holds the lock. The first call that finds
    // the lock free takes it and starts listening.
    bool isClient();
    // Hands `message` to the first instance; false when this is the first
    // instance or the message could not be written within `timeout` ms.
    bool sendMessage(const QString& message, int timeout);

    QString applicationId() const { return id_; }
    // "qtsingleapp-<letters of the id, at most 6>-<CRC-16 of the id, hex>-<uid, hex>".
    static QString peer_name(const QString& app_id);
    QString socket_path() const { return socket_path_; }
    QString lock_path() const { return lock_file_.fileName(); }

  signals:
    void messageReceived(const QString& message);

  public slots:
    void receiveConnection();

  private:
    void read_pending(QLocalSocket* socket);

    QString id_;
    QString socket_path_;
    QLocalServer* server_ = nullptr;
    QtLockedFile lock_file_;
    bool lock_usable_ = false;
};

}  // namespace vemba_qt
