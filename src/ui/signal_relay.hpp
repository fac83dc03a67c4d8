// Connects a signal declared in QML (known to C++ only by its signature) to a
// C++ callable. The relay belongs to the sender and goes with it.
#pragma once

#include <QObject>
#include <functional>

namespace tovik::ui {

class SignalRelay : public QObject {
    Q_OBJECT
public:
    SignalRelay(std::function<void()> handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

public slots:
    void fire() {
        if (handler_) handler_();
    }

private:
    std::function<void()> handler_;
};

// `signal` as SIGNAL(name()) makes it; false when the sender has no such signal.
bool relay_signal(QObject& sender, const char* signal, std::function<void()> handler);

}  // namespace tovik::ui
