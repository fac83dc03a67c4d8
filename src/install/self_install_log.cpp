/*
 * Formats a message with the local time and appends it through a descriptor that lives for one
 * call, so no log file stays open between two steps.
 */
#include "install/self_install_log.hpp"

#include <fcntl.h>

#include <ctime>

#include "base/clock.hpp"
#include "base/text_format.hpp"
#include "files/posix_file.hpp"
#include "platform/known_folders.hpp"

namespace tovik {

namespace {

std::string local_time_stamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(clock().now());
    std::tm local{};
    // Without a local time the stamp is empty and the line starts with "[] ", so the step itself
    // is still logged.
    if (::localtime_r(&now, &local) == nullptr) return "";
    char text[32];
    const auto size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, size);
}

}  // namespace

std::filesystem::path setup_log_path() {
    if (auto data = platform::local_app_data_dir()) return *data / "tovik" / "logs" / "install.log";
    return "tovik-install.log";
}

void append_setup_log_line(const SetupLog& log, std::string_view text) {
    const auto line = format_text("[{}] {}\n", local_time_stamp(), text);
    auto fd = open_user_file_for_writing(log.path, O_APPEND | O_CREAT);
    if (!fd) return;
    (void)write_all(fd->get(), line);
}

}  // namespace tovik
