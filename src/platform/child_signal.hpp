// The handling of SIGCHLD this program needs: the default, under which the
// system keeps an ended child until the program collects its exit status.
#pragma once

namespace tovik::platform {

// Puts SIGCHLD back to its default handling. A parent that ignores the
// signal passes that on to the programs it starts; the system would then
// collect every child of this program at once, and no trial, companion
// program or script it runs could be waited for. Called once at the start.
void restore_default_child_signal();

}  // namespace tovik::platform
