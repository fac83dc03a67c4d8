/*
 * Resets SIGCHLD to its default action, with zeroed flags so SA_NOCLDWAIT is off too.
 */
#include "platform/child_signal.hpp"

#include <signal.h>

namespace tovik::platform {

void restore_default_child_signal() {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace tovik::platform
