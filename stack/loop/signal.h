#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <utility>
#include <vector>

namespace stack::loop {

// A signal carrying Args to every connected slot, in the order of connection.
// A slot disconnected while the signal is emitted (also by a slot of the same
// emission) is not called afterwards; destroying the signal disconnects all.
template <class... Args>
using Signal = boost::signals2::signal<void(Args...)>;

using Connection = boost::signals2::connection;
using ScopedConnection = boost::signals2::scoped_connection;

// Base of objects whose member functions are connected to signals: every
// connection made through listen() ends when the object is destroyed, so a
// signal emitted later never reaches a dead receiver. A derived class whose
// slots may be emitted on another thread while it is being destroyed calls
// stopListening() first in its own destructor.
class SlotOwner {
  public:
    SlotOwner() = default;
    SlotOwner(const SlotOwner&) = delete;
    SlotOwner& operator=(const SlotOwner&) = delete;

    // Connects a callable; the connection lives as long as this object.
    template <class Sig, class Slot>
    void listen(Sig& signal, Slot&& slot) {
        connections_.emplace_back(signal.connect(std::forward<Slot>(slot)));
    }

    // Connects a member function of an object (normally this one).
    template <class Sig, class Obj, class R, class... Params>
    void listen(Sig& signal, Obj* object, R (Obj::*method)(Params...)) {
        connections_.emplace_back(signal.connect([object, method](Params... args) {
            (object->*method)(std::forward<Params>(args)...);
        }));
    }

    // Ends every connection made through listen().
    void stopListening() { connections_.clear(); }

    size_t connectionCount() const { return connections_.size(); }

  protected:
    ~SlotOwner() = default;

  private:
    std::vector<ScopedConnection> connections_;
};

}  // namespace stack::loop
