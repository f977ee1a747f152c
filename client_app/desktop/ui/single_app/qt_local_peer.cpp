#include "client_app/desktop/ui/single_app/qt_local_peer.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>
#include <QtEndian>

#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_base/log/vemba_log.h"
#include "platform/desktop/file_lock.h"

namespace vemba_qt {

namespace {

constexpr int kSendTries = 2;
constexpr int kRetryPauseMs = 250;
constexpr const char* kBufferProperty = "vemba_pending_bytes";

}  // namespace

QString QtLocalPeer::peer_name(const QString& app_id) {
    QString id = app_id;
    QString prefix = id;
    if (id.isEmpty()) {
        id = QCoreApplication::applicationFilePath().toLower();
        prefix = QFileInfo(id).fileName();
    }
    prefix.remove(QRegularExpression("[^a-zA-Z]"));
    prefix.truncate(6);
    const QByteArray utf8 = id.toUtf8();
    const quint16 checksum = qChecksum(utf8.constData(), static_cast<uint>(utf8.size()));
    // The user id stands where a desktop session number would: each account
    // gets its own lock and socket.
    return QString("qtsingleapp-%1-%2-%3")
        .arg(prefix, QString::number(checksum, 16), QString::number(geteuid(), 16));
}

QtLocalPeer::QtLocalPeer(QObject* parent, const QString& app_id) : QObject(parent), id_(app_id) {
    const QString name = peer_name(app_id);
    if (id_.isEmpty()) id_ = QCoreApplication::applicationFilePath().toLower();
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString folder = QString::fromStdString(vemba::desktop::runtime_folder());
    if (folder.isEmpty()) return;  // logged there; run without a lock or listener
    socket_path_ = folder + "/" + name;
    lock_file_.setFileName(socket_path_ + "-lockfile");
    lock_usable_ = lock_file_.open(QIODevice::ReadWrite);
    if (lock_usable_) lock_file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!lock_usable_) {
        ZK_LOG_ERROR(win_ui, "Cannot open the lock file %s: %s",
                     lock_file_.fileName().toLocal8Bit().constData(),
                     lock_file_.errorString().toLocal8Bit().constData());
    }
}

QtLocalPeer::~QtLocalPeer() = default;

bool QtLocalPeer::isClient() {
    if (!lock_usable_) return false;
    if (lock_file_.isLocked()) return false;
    if (!lock_file_.lock(QtLockedFile::WriteLock, false)) return true;

    // A first instance that died left its socket behind; we hold the lock now.
    QLocalServer::removeServer(socket_path_);
    if (!server_->listen(socket_path_)) {
        ZK_LOG_WARN(win_ui, "QtSingleCoreApplication: listen on local socket failed, %s",
                    server_->errorString().toLocal8Bit().constData());
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &QtLocalPeer::receiveConnection);
    return false;
}

bool QtLocalPeer::sendMessage(const QString& message, int timeout) {
    if (!isClient()) return false;

    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(message.size() * 2), frame.data());
    for (const QChar unit : message) {
        const quint16 code = unit.unicode();
        frame.append(static_cast<char>(code >> 8));
        frame.append(static_cast<char>(code & 0xff));
    }

    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socket_path_);
        if (socket.waitForConnected(timeout / 2)) {
            socket.write(frame);
            while (socket.bytesToWrite() > 0) {
                if (!socket.waitForBytesWritten(timeout)) return false;
            }
            socket.disconnectFromServer();
            return true;
        }
        QThread::msleep(kRetryPauseMs);
    }
    return false;
}

void QtLocalPeer::receiveConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // The GUI thread never waits on a peer: the message is gathered as it
        // arrives, and a peer that is too slow, too long or cut short is dropped.
        auto* deadline = new VQTimer(socket);
        deadline->set_single_shot(true);
        connect(deadline, &VQTimer::timeout, socket, [socket] {
            if (!socket->property(kBufferProperty).isValid()) return;
            ZK_LOG_WARN(win_ui, "A second start sent no whole message in time; dropped");
            socket->setProperty(kBufferProperty, QVariant());
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(kReceiveDeadlineMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_pending(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            read_pending(socket);
            if (socket->property(kBufferProperty).isValid()) {
                ZK_LOG_WARN(win_ui, "A second start's message was cut short; dropped");
                socket->setProperty(kBufferProperty, QVariant());
                socket->deleteLater();
            }
        });
        socket->setProperty(kBufferProperty, QByteArray());
        read_pending(socket);
    }
}

void QtLocalPeer::read_pending(QLocalSocket* socket) {
    QVariant held = socket->property(kBufferProperty);
    if (!held.isValid()) return;  // already handled
    QByteArray bytes = held.toByteArray() + socket->readAll();
    socket->setProperty(kBufferProperty, bytes);
    if (bytes.size() < 4) return;

    const quint32 length = qFromBigEndian<quint32>(bytes.constData());
    if (length > kMaxMessageBytes || length % 2 != 0) {
        ZK_LOG_WARN(win_ui, "A second start announced a message of %u bytes; dropped", length);
        socket->setProperty(kBufferProperty, QVariant());
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (static_cast<quint32>(bytes.size() - 4) < length) return;

    QString text;
    text.reserve(static_cast<int>(length / 2));
    for (quint32 i = 0; i < length; i += 2) {
        const auto high = static_cast<unsigned char>(bytes[4 + i]);
        const auto low = static_cast<unsigned char>(bytes[4 + i + 1]);
        text.append(QChar(static_cast<char16_t>(high << 8 | low)));
    }
    socket->setProperty(kBufferProperty, QVariant());
    socket->abort();
    socket->deleteLater();
    if (!text.isEmpty()) emit messageReceived(text);
}

}  // namespace vemba_qt
