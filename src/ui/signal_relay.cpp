/*
 * Makes the relay a child of the sender, so no caller has to keep or delete it.
 */
#include "ui/signal_relay.hpp"

namespace tovik::ui {

bool relay_signal(QObject& sender, const char* signal, std::function<void()> handler) {
    auto* relay = new SignalRelay(std::move(handler), &sender);
    return static_cast<bool>(QObject::connect(&sender, signal, relay, SLOT(fire())));
}

}  // namespace tovik::ui
