// Registers the windows with the rooms that open them; called once by the
// program's entry before the command line is read.
#pragma once

#include "ui/update_window.hpp"

namespace tovik::ui {

// The update the update window runs: the full update, online, for the
// window's application directory alone, stopped by the window's token.
UpdateEngineRun window_update_engine();

void register_window_entries();

}  // namespace tovik::ui
