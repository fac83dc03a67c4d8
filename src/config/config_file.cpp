/*
 * Finds the settings file and moves a `ToolConfig` between disk and memory. Loading reads the text
 * and hands it to `parse_tool_config`; saving goes the other way through `render_tool_config`.
 * Both take the path from the caller, which asks `tool_config_path` for it.
 */
#include "config/config_file.hpp"

#include <sys/stat.h>


#include "platform/known_folders.hpp"
#include "config/config_toml.hpp"
#include "base/environment.hpp"
#include "files/path_display.hpp"
#include "files/private_file.hpp"
#include "files/text_file.hpp"
#include "base/text_format.hpp"

namespace tovik {

namespace fs = std::filesystem;

fs::path tool_config_path() {
    // The variable names the file itself, so no folder or file name is added to it.
    if (const auto configured = utf8_environment_value("TOVIK_CONFIG")) return fs::path(*configured);
    fs::path folder = platform::roaming_app_data_dir().value_or(fs::path("."));
    return folder / "tovik" / "config.toml";
}

std::expected<ToolConfig, TovikError> load_tool_config(const fs::path& path) {
    struct stat st{};
    // Checked apart from reading, so that a first run without a file yields an empty record while
    // a file that exists but cannot be read is an error.
    if (::stat(path.c_str(), &st) != 0) return ToolConfig{};
    auto text = read_utf8_file(path);
    if (!text)
        return std::unexpected(
            TovikError{exit_code::data, format_text("读取 {} 失败: {}", display_path(path), text.error().chain())});
    auto config = parse_tool_config(*text);
    if (!config)
        return std::unexpected(TovikError{exit_code::data, format_text("TOML 解析失败: {}", config.error().chain())});
    return std::move(*config);
}

std::expected<void, TovikError> save_tool_config(const ToolConfig& config, const fs::path& path) {
    // A bare name such as `config.toml` has an empty parent, and there is no folder to create.
    if (fs::path folder = path.parent_path(); !folder.empty()) {
        if (auto created = create_private_directories(folder); !created)
            return std::unexpected(error_from_chain(created.error()));
    }
    // Rendered in full before the file is touched, so a value that cannot be written as TOML
    // leaves the former file as it was.
    auto text = render_tool_config(config);
    if (!text)
        return std::unexpected(
            TovikError{exit_code::data, format_text("TOML 序列化失败: {}", text.error().chain())});
    if (auto written = write_private_file(path, *text); !written)
        return std::unexpected(error_from_chain(written.error()));
    return {};
}

}  // namespace tovik
