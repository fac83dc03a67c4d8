/*
 * Blocks the ending signals in the constructing thread and installs a handler that notes them in
 * process-wide variables, which is why two catchers cannot overlap. The former mask and actions
 * are saved at construction, and restore() puts them back once, from the destructor or before
 * redelivery.
 */
#include "platform/interrupt_catcher.hpp"

#include <pthread.h>

#include <cerrno>

namespace tovik::platform {

namespace {

volatile sig_atomic_t caught_signal = 0;
volatile sig_atomic_t group_to_end = 0;

extern "C" void note_signal(int signal) {
    const int saved = errno;
    caught_signal = signal;
    // A negative pid makes kill address the whole group.
    if (const pid_t group = group_to_end; group > 0) ::kill(-group, SIGKILL);
    errno = saved;
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    caught_signal = 0;
    group_to_end = 0;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : signals_) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask_);
    wait_mask_ = previous_mask_;
    struct sigaction action{};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < signal_count_; ++i) {
        sigdelset(&wait_mask_, signals_[i]);
        sigaction(signals_[i], nullptr, &previous_actions_[i]);
        // caught_here_ stays false for this signal, so restore() leaves its action alone.
        if (previous_actions_[i].sa_handler == SIG_IGN) continue;
        sigaction(signals_[i], &action, nullptr);
        caught_here_[i] = true;
    }
}

InterruptCatcher::~InterruptCatcher() { restore(); }

int InterruptCatcher::caught() const { return caught_signal; }

void InterruptCatcher::end_group_on_signal(pid_t group) { group_to_end = group; }

void InterruptCatcher::restore() {
    if (restored_) return;
    restored_ = true;
    group_to_end = 0;
    for (std::size_t i = 0; i < signal_count_; ++i)
        if (caught_here_[i]) sigaction(signals_[i], &previous_actions_[i], nullptr);
    // Unmasking comes last, so a signal still pending meets the former action and not note_signal.
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void InterruptCatcher::restore_and_redeliver() {
    const int signal = caught_signal;
    restore();
    if (signal != 0) ::raise(signal);
}

}  // namespace tovik::platform
