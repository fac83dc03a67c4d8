// The process-wide startup-mode flag: set once by the update worker when a
// startup update goes ahead, never cleared. While it is set, remote reads and
// downloads make fewer attempts so that the application starts quickly.
#pragma once

namespace tovik {

// Sets the flag; later calls change nothing.
void enter_startup_mode();

// True once the flag has been set in this process.
bool startup_mode();

}  // namespace tovik
