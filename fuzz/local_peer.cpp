// The first instance's side of the single-instance hand-off: a later start's
// bytes over the local socket. Properties:
//   - a text arrives exactly when the bytes begin with an even byte count of
//     at most 64 KiB, nonzero, followed by at least that many bytes, and it
//     is those bytes read as big-endian UTF-16 units (what follows is not);
//   - a count too large or odd, or a message cut short, is dropped with a
//     warning; every connection ends on the first instance's side.
//
// Input: the first byte sets the piece size (1 to 256 bytes) in which the
// rest is written before the connection closes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>
#include <memory>
#include <string>

#include "client_app/desktop/ui/single_app/qt_local_peer.h"
#include "fuzz/fuzz_support.h"

namespace {

using vemba_qt::QtLocalPeer;

struct Setup {
    int argc = 1;
    char name[16] = "fuzz_local_peer";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QtLocalPeer> peer;
    QStringList received;
    int accepted = 0;
    QString folder;
    Setup() {
        fuzz::QuietLogging();
        // A runtime folder of the target's own, so that no real instance is met.
        char made[] = "/tmp/fuzz_local_peer.XXXXXX";
        FUZZ_CHECK(::mkdtemp(made) != nullptr, "no runtime folder");
        ::setenv("XDG_RUNTIME_DIR", made, 1);
        folder = made;
        app = std::make_unique<QCoreApplication>(argc, argv);
        peer = std::make_unique<QtLocalPeer>(nullptr, "fuzz-local-peer");
        FUZZ_CHECK(!peer->isClient() && !peer->socket_path().isEmpty(), "not the first instance");
        QObject::connect(peer.get(), &QtLocalPeer::messageReceived,
                         [this](const QString& text) { received.append(text); });
        auto* server = peer->findChild<QLocalServer*>();
        FUZZ_CHECK(server != nullptr, "no listening server");
        QObject::connect(server, &QLocalServer::newConnection, [this] { ++accepted; });
    }
    ~Setup() {
        peer.reset();
        QDir(folder).removeRecursively();
    }
};

void Settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size == 0) return 0;
    const size_t piece = size_t{data[0]} + 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = setup.peer->socket_path().toLocal8Bit();
    FUZZ_CHECK(static_cast<size_t>(path.size()) < sizeof address.sun_path, "socket path too long");
    std::copy(path.begin(), path.end(), address.sun_path);
    FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
               "cannot connect");
    const int accepted_before = setup.accepted;
    const size_t warnings_before = fuzz::WarningsLogged();
    setup.received.clear();
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t length = std::min(piece, bytes.size() - at);
        // The first instance may have dropped the connection already.
        if (::send(fd, bytes.data() + at, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
            break;
        Settle();
    }
    ::close(fd);
    QElapsedTimer waited;
    waited.start();
    auto open_connections = [] { return setup.peer->findChildren<QLocalSocket*>().size(); };
    do {
        Settle();
    } while ((setup.accepted == accepted_before || open_connections() > 0) &&
             waited.elapsed() < 20000);
    FUZZ_CHECK(setup.accepted == accepted_before + 1 && open_connections() == 0,
               "the connection was not ended");

    const quint32 count =
        bytes.size() < 4 ? 0
                         : static_cast<quint32>(static_cast<uint8_t>(bytes[0])) << 24 |
                               static_cast<uint8_t>(bytes[1]) << 16 |
                               static_cast<uint8_t>(bytes[2]) << 8 | static_cast<uint8_t>(bytes[3]);
    const bool whole = bytes.size() >= 4 && count <= QtLocalPeer::kMaxMessageBytes &&
                       count % 2 == 0 && bytes.size() - 4 >= count;
    if (!whole) {
        FUZZ_CHECK(setup.received.isEmpty(), "a text from a refused message");
        FUZZ_CHECK(fuzz::WarningsLogged() > warnings_before, "a message refused without a warning");
        return 0;
    }
    QString text;
    for (quint32 i = 0; i < count; i += 2) {
        text.append(QChar(static_cast<char16_t>(static_cast<uint8_t>(bytes[4 + i]) << 8 |
                                                static_cast<uint8_t>(bytes[5 + i]))));
    }
    if (count == 0) {
        FUZZ_CHECK(setup.received.isEmpty(), "a text from an empty message");
    } else {
        FUZZ_CHECK(setup.received.size() == 1 && setup.received[0] == text,
                   std::to_string(setup.received.size()) + " texts, not the one sent");
    }
    return 0;
}
