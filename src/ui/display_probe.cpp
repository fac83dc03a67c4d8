/*
 * Answers whether some Qt platform could show a window, using only the environment, plugin folders
 * and connection checks handed to it in `PlatformProbeInputs`. The candidate names come first,
 * then each is checked for its plugin and, for X and Wayland, for a display that takes a
 * connection. The first name without a problem ends the search with success. The overload without
 * arguments fills the inputs with the real checks and passes them to the one that does the work.
 */
#include "ui/display_probe.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik::ui {

namespace {

// Keeps empty parts, so "a;;b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, which the `front()` in `candidate_platforms` relies
// on.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

bool plugin_installed(const PlatformProbeInputs& in, const std::string& platform) {
    std::error_code ec;
    for (const auto& folder : in.platform_plugin_folders) {
        const std::filesystem::path platforms(folder);
        // A folder that cannot be opened gives an empty range and sets `ec` instead of throwing,
        // so the search moves on to the next folder.
        if (platform == "wayland") {
            // The key "wayland" is served by the generic and the EGL plugin alike.
            for (const auto& entry : std::filesystem::directory_iterator(platforms, ec)) {
                if (entry.path().filename().string().starts_with("libqwayland")) return true;
            }
            ec.clear();
        } else if (std::filesystem::is_regular_file(platforms / ("libq" + platform + ".so"), ec)) {
            return true;
        }
    }
    return false;
}

// Why the platform cannot be used; none when it can.
std::optional<std::string> platform_problem(const PlatformProbeInputs& in, const std::string& platform) {
    // An empty name comes from an empty entry: "xcb;" splits into "xcb" and "".
    if (platform.empty()) return "empty platform name in QT_QPA_PLATFORM";
    if (!plugin_installed(in, platform)) {
        return format_text("the Qt platform plugin \"{}\" is not installed", platform);
    }
    // Platforms other than these two need only their plugin; no display is checked for them.
    if (platform == "xcb") {
        const std::string display = in.env("DISPLAY").value_or("");
        if (display.empty()) return "no X display: DISPLAY is not set";
        if (!in.x_display_reachable(display)) return format_text("cannot connect to the X display \"{}\"", display);
    } else if (platform == "wayland") {
        // A bare name is joined to the runtime folder: with WAYLAND_DISPLAY unset and
        // XDG_RUNTIME_DIR at /run/user/1000 the path is /run/user/1000/wayland-0. An absolute path
        // is used as it stands and needs no runtime folder.
        std::string socket = in.env("WAYLAND_DISPLAY").value_or("wayland-0");
        if (!socket.starts_with('/')) {
            const std::string runtime = in.env("XDG_RUNTIME_DIR").value_or("");
            if (runtime.empty()) return "no Wayland display: XDG_RUNTIME_DIR is not set";
            socket = runtime + "/" + socket;
        }
        if (!in.wayland_socket_reachable(socket)) {
            return format_text("cannot connect to the Wayland display \"{}\"", socket);
        }
    }
    return std::nullopt;
}

std::optional<std::string> process_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool connect_x_display(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    // `xcb_connect` hands back a connection object even when it fails, so the error state has to
    // be asked for, and the object is released in both cases.
    const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr) xcb_disconnect(connection);
    return ok;
}

bool connect_unix_socket(const std::string& path) {
    sockaddr_un address{};
    // A path as long as `sun_path` is refused too, because the copy below takes the closing zero
    // byte along and needs room for it.
    if (path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::vector<std::string> candidate_platforms(const PlatformProbeInputs& in) {
    std::vector<std::string> names;
    const std::string requested = in.env("QT_QPA_PLATFORM").value_or("");
    if (!requested.empty()) {
        // "wayland:opt;xcb" becomes "wayland" and "xcb". An explicit request is the whole list:
        // "xcb" is not added as a fallback.
        for (const auto& entry : split(requested, ';')) names.push_back(split(entry, ':').front());
        return names;
    }
    const bool wayland_session = in.env("WAYLAND_DISPLAY").has_value() || in.env("XDG_SESSION_TYPE") == "wayland";
    // Both variables are joined and lowered so that one substring search covers them:
    // "ubuntu:GNOME" matches, and "wayland" is then left out even in a Wayland session.
    const std::string desktops = to_lower_ascii(in.env("XDG_CURRENT_DESKTOP").value_or("") + ";" +
                                                in.env("XDG_SESSION_DESKTOP").value_or(""));
    if (wayland_session && desktops.find("gnome") == std::string::npos) names.push_back("wayland");
    names.push_back("xcb");
    return names;
}

Result<void> probe_window_platform(const PlatformProbeInputs& in) {
    std::optional<std::string> first_problem;
    for (const auto& platform : candidate_platforms(in)) {
        auto problem = platform_problem(in, platform);
        if (!problem) return {};
        if (!first_problem) first_problem = std::move(problem);
    }
    return fail(first_problem.value_or("no Qt platform to try"));
}

Result<void> probe_window_platform() {
    PlatformProbeInputs in;
    in.env = process_env;
    // This variable names the plugin folder itself, so it gets no "/platforms" suffix, unlike the
    // library paths below.
    if (auto folder = process_env("QT_QPA_PLATFORM_PLUGIN_PATH")) in.platform_plugin_folders.push_back(*folder);
    for (const QString& folder : QCoreApplication::libraryPaths()) {
        in.platform_plugin_folders.push_back(folder.toStdString() + "/platforms");
    }
    // May repeat a folder already listed, which costs only a second look.
    in.platform_plugin_folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
    in.x_display_reachable = connect_x_display;
    in.wayland_socket_reachable = connect_unix_socket;
    return probe_window_platform(in);
}

}  // namespace tovik::ui
