// Context texts put around operating-system errors of single file steps; the
// path is shown as display_path() gives it.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace tovik {

// "打开文件失败: {}": a file could not be opened for reading.
Error wrap_error_open_file(Error cause, const std::filesystem::path& path);
// "读取文件大小失败: {}": a file's metadata could not be read.
Error wrap_error_file_size(Error cause, const std::filesystem::path& path);
// "读取文件失败: {}": reading the next block of a file failed.
Error wrap_error_read_file(Error cause, const std::filesystem::path& path);

}  // namespace tovik
