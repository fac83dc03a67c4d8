// Whether a window can be had at all, asked before Qt's application object is
// made: Qt ends the process when no platform plugin can be loaded or its
// display cannot be reached, so the windows look first and report an error
// value instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tovik::ui {

struct PlatformProbeInputs {
    // Reads an environment variable; none when unset.
    std::function<std::optional<std::string>(const std::string&)> env;
    // Folders that may hold platform plugins ("libq<name>.so").
    std::vector<std::string> platform_plugin_folders;
    // True when the X display named by the text can be connected to.
    std::function<bool(const std::string&)> x_display_reachable;
    // True when the Wayland socket at the path accepts a connection.
    std::function<bool(const std::string&)> wayland_socket_reachable;
};

// The platform names Qt will try, in order: QT_QPA_PLATFORM when set, else
// "xcb", preceded by "wayland" in a Wayland session outside GNOME. Each name is
// given without its ":options" part.
std::vector<std::string> candidate_platforms(const PlatformProbeInputs& in);

// Succeeds when at least one candidate platform has its plugin installed and,
// for "xcb" and "wayland", its display reachable; otherwise the error says why
// the first candidate cannot be used.
Result<void> probe_window_platform(const PlatformProbeInputs& in);

// The probe with this process's environment, Qt's plugin folders and real
// connection attempts.
Result<void> probe_window_platform();

}  // namespace tovik::ui
