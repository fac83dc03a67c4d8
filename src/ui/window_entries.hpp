// Registers the windows with the rooms that open them; called once by the
// program's entry before the command line is read.
#pragma once

#include "ui/install_window.hpp"
#include "ui/update_window.hpp"

namespace tovik::ui {

// The update the update window runs: the full update, online, for the
// window's application directory alone, stopped by the window's token.
UpdateEngineRun window_update_engine();

// The install the install wizard runs: the application "ostrax" into the
// chosen folder, which is also the update engine's application directory,
// stopped by the window's token.
InstallAppRun window_app_install();

void register_window_entries();

}  // namespace tovik::ui
