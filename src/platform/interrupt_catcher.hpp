// Catching the signals that end a program (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// for a while, so that what must not outlive this process or be left half done
// (a terminal without echo, a program on trial) is put right first.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <iterator>

namespace tovik::platform {

// While it lives, the signals are blocked in this thread except while it
// waits with `wait_mask()` (ppoll), and a caught one is only noted. A signal
// that is ignored when it starts stays ignored. One catcher at a time.
class InterruptCatcher {
public:
    InterruptCatcher();
    // Puts the former handling back; a signal still pending then is handled
    // as it would have been without the catcher.
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    // This thread's signal mask before the catcher, and that mask while waiting.
    const sigset_t& previous_mask() const { return previous_mask_; }
    const sigset_t& wait_mask() const { return wait_mask_; }
    // The signal caught, 0 for none.
    int caught() const;
    bool interrupted() const { return caught() != 0; }

    // A process group killed (SIGKILL) at once when a signal is caught, in
    // whichever thread receives it; 0 for none.
    void end_group_on_signal(pid_t group);

    // Puts the former handling back and delivers the caught signal again, so
    // that it does what it would have done without the catcher (ends the
    // program, as a rule). Nothing when none was caught.
    void restore_and_redeliver();

private:
    void restore();

    static constexpr int signals_[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static constexpr std::size_t signal_count_ = std::size(signals_);

    bool restored_ = false;
    sigset_t previous_mask_{};
    sigset_t wait_mask_{};
    bool caught_here_[signal_count_]{};
    struct sigaction previous_actions_[signal_count_]{};
};

}  // namespace tovik::platform
