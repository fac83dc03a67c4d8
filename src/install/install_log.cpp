#include "install/install_log.hpp"

#include <chrono>

#include "base/text_format.hpp"
#include "files/regular_file.hpp"

namespace tovik {

InstallLog write_install_log_header(const std::filesystem::path& path) {
    // A link or anything else planted at the name is replaced, never written through.
    auto fd = create_regular_file(path, 0666);
    if (!fd) return {};
    std::FILE* raw = ::fdopen(fd->get(), "wb");
    if (raw == nullptr) return {};
    fd->release();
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

std::string install_log_document(std::string_view text) {
    if (text.size() <= install_log_document_bytes) return std::string(text);
    std::size_t cut = install_log_document_bytes;
    // Never half a character: back to the start of the one that does not fit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return format_text("{}\n（共 {} 字节，日志只记录前 {} 字节）", text.substr(0, cut), text.size(),
                       install_log_document_bytes);
}

}  // namespace tovik
