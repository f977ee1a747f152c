// The user interface's end of the message bus, registered under "ui": the
// dispatcher thread hands it each event, and one queued signal carries the
// event to the GUI thread, where the engine facade offers it to its parts.
#pragma once

#include <QMetaType>
#include <QObject>

#include "client_app/desktop/engine/vemba_engine.h"
#include "client_core/common/messaging/message_receiver.h"

Q_DECLARE_METATYPE(zindrok::messaging::MsgPtr)

namespace zindrok::vemba_pc {

class VQMessageReceiver : public QObject, public messaging::MessageReceiver {
    Q_OBJECT

  public:
    // Build it on the GUI thread: deliveries are queued to the thread that
    // owns it.
    explicit VQMessageReceiver(VembaEngine* engine);
    ~VQMessageReceiver() override = default;

    // Dispatcher thread: queues the event and returns at once.
    void receive(MsgPtr msg) override;

  signals:
    void msg_recved(MsgPtr msg);

  public slots:
    // GUI thread.
    void handle_msg(MsgPtr msg);

  private:
    VembaEngine* engine_;  // not owned
};

}  // namespace zindrok::vemba_pc
