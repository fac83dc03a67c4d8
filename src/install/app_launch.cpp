#include "install/app_launch.hpp"

#include <sys/stat.h>

#include <system_error>

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/path_display.hpp"
#include "platform/process_control.hpp"

namespace tovik {

Result<void> launch_executable(const std::filesystem::path& program) {
    const std::string& native = program.native();
    struct stat info {};
    // A path with a NUL byte cannot name a file: the system would see a shorter one.
    if (native.find('\0') != std::string::npos || ::stat(native.c_str(), &info) != 0) {
        return fail(format_text("应用不存在: {}", display_path(program)));
    }
    // Absolute, since the program starts in its own folder.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(program, ec);
    if (ec) absolute = program;
    auto started = platform::start_detached_process(absolute, {}, absolute.parent_path());
    if (!started) return fail(std::move(started.error()).context(format_text("启动应用失败: {}", display_path(program))));
    return {};
}

std::string exe_file_name(std::string_view name) {
    if (to_lower_unicode(name).ends_with(".exe")) return std::string(name);
    return format_text("{}.exe", name);
}

}  // namespace tovik
