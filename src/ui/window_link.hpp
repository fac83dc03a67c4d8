// How threads other than the window's reach it: by posting tasks through a
// link that the window clears when it goes. A task posted after that, or
// still queued then, never runs; posting can never touch a destroyed window.
// Tasks posted by one thread run in the order they were posted.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

class QQuickWindow;

namespace tovik::ui {

class WindowLink : public std::enable_shared_from_this<WindowLink> {
public:
    // Made on the window's thread.
    static std::shared_ptr<WindowLink> to(QQuickWindow& window);

    // Any thread: `task` runs later on the window's thread with the window,
    // unless the link has been cleared by then.
    void post(std::function<void(QQuickWindow&)> task);

    // The window's thread, before the window is destroyed.
    void clear();
    bool cleared() const;

private:
    explicit WindowLink(QQuickWindow& window) : window_(&window) {}

    mutable std::mutex mutex_;
    QQuickWindow* window_;  // null once cleared
};

}  // namespace tovik::ui
