/*
 * Each function takes over a system error and hands it back with the failed step and the path
 * added as context, so the caller returns the result in place of the cause.
 */
#include "files/file_error_context.hpp"

#include "files/path_display.hpp"
#include "base/text_format.hpp"

namespace tovik {

Error wrap_error_open_file(Error cause, const std::filesystem::path& path) {
    return std::move(cause).context(format_text("打开文件失败: {}", display_path(path)));
}

Error wrap_error_file_size(Error cause, const std::filesystem::path& path) {
    return std::move(cause).context(format_text("读取文件大小失败: {}", display_path(path)));
}

Error wrap_error_read_file(Error cause, const std::filesystem::path& path) {
    return std::move(cause).context(format_text("读取文件失败: {}", display_path(path)));
}

}  // namespace tovik
