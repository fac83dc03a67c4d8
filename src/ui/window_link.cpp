#include "ui/window_link.hpp"

#include <QMetaObject>
#include <QQuickWindow>
#include <QThread>

namespace tovik::ui {

std::shared_ptr<WindowLink> WindowLink::to(QQuickWindow& window) {
    return std::shared_ptr<WindowLink>(new WindowLink(window));
}

void WindowLink::post(std::function<void(QQuickWindow&)> task) {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    // The queued call belongs to the window: Qt drops it with the window, and
    // the window cannot go while the lock is held, since clearing takes it.
    QMetaObject::invokeMethod(
        window_,
        [self = shared_from_this(), task = std::move(task)] {
            QQuickWindow* window = nullptr;
            {
                std::lock_guard inner(self->mutex_);
                window = self->window_;
            }
            if (window == nullptr || QThread::currentThread() != window->thread()) return;
            task(*window);
        },
        Qt::QueuedConnection);
}

void WindowLink::clear() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
}

bool WindowLink::cleared() const {
    std::lock_guard lock(mutex_);
    return window_ == nullptr;
}

}  // namespace tovik::ui
