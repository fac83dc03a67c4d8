/*
 * Finds, loads and saves the settings file. tool_config_path picks the location; load_tool_config
 * reads the bytes, checks them as UTF-8 and hands them to the TOML parser; save_tool_config
 * renders the record before it replaces the file. Nothing is cached between calls, so changing one
 * setting means loading the record, editing it and saving it whole.
 */
#include "utils/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/known_folders.hpp"
#include "utils/atomic_file.hpp"
#include "utils/config_toml.hpp"
#include "utils/display_text.hpp"
#include "utils/text_format.hpp"
#include "utils/unicode_text.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms private_folder_mode = fs::perms::owner_all;
constexpr fs::perms private_file_mode = fs::perms::owner_read | fs::perms::owner_write;

// The whole file as text; the failure text is the system's.
Result<std::string> read_whole_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::from_errno(errno));
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The error number is copied before close, which may set errno itself.
            int err = errno;
            ::close(fd);
            return fail(Error::from_errno(err));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // The check waits for the whole text because a chunk of 8192 bytes may end inside a multi-byte
    // character.
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

}  // namespace

fs::path tool_config_path() {
    // A value that is not UTF-8 is passed over as if unset. An empty value is accepted and gives
    // an empty path, for which stat fails, so load_tool_config returns an empty record.
    if (const char* configured = std::getenv("TOVIK_CONFIG"); configured != nullptr && is_valid_utf8(configured))
        return fs::path(configured);
    fs::path folder = platform::roaming_app_data_dir().value_or(fs::path("."));
    return folder / "tovik" / "config.toml";
}

std::expected<ToolConfig, TovikError> load_tool_config(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return ToolConfig{};
    auto text = read_whole_file(path);
    if (!text)
        return std::unexpected(
            TovikError{exit_code::data, format_text("读取 {} 失败: {}", display_path(path), text.error().chain())});
    auto config = parse_tool_config(*text);
    if (!config)
        return std::unexpected(TovikError{exit_code::data, format_text("TOML 解析失败: {}", config.error().chain())});
    return std::move(*config);
}

std::expected<void, TovikError> save_tool_config(const ToolConfig& config, const fs::path& path) {
    // A bare file name such as config.toml has an empty parent path, so there is no folder to
    // create.
    if (fs::path folder = path.parent_path(); !folder.empty()) {
        if (auto created = create_directories_with_mode(folder, private_folder_mode); !created)
            return std::unexpected(error_from_io(created.error()));
    }
    // Rendering comes before the replacement, so a record that cannot be written as TOML leaves
    // the old file untouched.
    auto text = render_tool_config(config);
    if (!text)
        return std::unexpected(
            TovikError{exit_code::data, format_text("TOML 序列化失败: {}", text.error().chain())});
    if (auto written = replace_file_atomically(path, *text, private_file_mode); !written)
        return std::unexpected(error_from_io(written.error()));
    return {};
}

}  // namespace tovik
