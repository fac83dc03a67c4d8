#include "utils/text_file.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "utils/unicode_text.hpp"

namespace tovik {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return fail(Error::from_errno(EISDIR));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return fail(Error::from_errno(errno));
    std::string content;
    char buffer[64 * 1024];
    while (true) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        content.append(buffer, n);
        if (n < sizeof buffer) {
            if (std::ferror(file.get())) return fail(Error::from_errno(errno ? errno : EIO));
            break;
        }
    }
    if (!is_valid_utf8(content)) return fail(Error("文件内容不是有效的 UTF-8").tag(tags::io));
    return content;
}

}  // namespace tovik
