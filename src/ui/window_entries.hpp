// Registers the windows with the rooms that open them; called once by the
// program's entry before the command line is read.
#pragma once

namespace tovik::ui {

void register_window_entries();

}  // namespace tovik::ui
