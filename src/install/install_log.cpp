#include "install/install_log.hpp"

#include <chrono>

#include "base/text_format.hpp"

namespace tovik {

InstallLog write_install_log_header(const std::filesystem::path& path) {
    std::FILE* raw = std::fopen(path.c_str(), "wbe");
    if (raw == nullptr) return {};
    InstallLog log{std::shared_ptr<std::FILE>(raw, [](std::FILE* f) { std::fclose(f); })};
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    append_install_log_line(log, format_text("==== Ostrax 安装日志 {} ====", seconds < 0 ? 0 : seconds));
    return log;
}

void append_install_log_line(const InstallLog& log, std::string_view text) {
    if (!log.file) return;
    std::fwrite(text.data(), 1, text.size(), log.file.get());
    std::fputc('\n', log.file.get());
    std::fflush(log.file.get());
}

}  // namespace tovik
