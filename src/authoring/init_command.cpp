// `tovik init`: writes a new tovik.json from the manifest template.
#include <optional>
#include <string>
#include <vector>

#include "authoring/init_command.hpp"
#include "manifest/json_value.hpp"
#include "manifest/package_type.hpp"
#include "authoring/manifest_template.hpp"
#include "files/directory_tree.hpp"
#include "files/text_file.hpp"
#include "base/console.hpp"
#include "manifest/json_output.hpp"
#include "files/path_display.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

namespace {

// The last component of the path as written, after "." components (other
// than a leading one) and empty ones are dropped: none when that is a root,
// ".", ".." or not valid UTF-8.
std::optional<std::string> package_name_from_dir(const std::filesystem::path& dir) {
    const std::string text = dir.string();
    std::vector<std::string> components;
    if (text.starts_with('/')) components.emplace_back("/");
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string::npos ? text.size() : slash;
        const std::string part = text.substr(start, end - start);
        if (!part.empty() && (part != "." || (components.empty() && start == 0))) components.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (components.empty()) return std::nullopt;
    const std::string& last = components.back();
    if (last == "/" || last == "." || last == ".." || !is_valid_utf8(last)) return std::nullopt;
    return last;
}

}  // namespace

CommandResult run_init_command(InitArgs args) {
    const auto type = parse_package_type(args.pkg_type);
    if (!type) return std::unexpected(TovikError{exit_code::usage, format_text("未知包类型: {}", args.pkg_type)});

    std::error_code ec;
    const std::filesystem::path current_dir = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(error_from_io(ec));
    const std::filesystem::path package_dir = args.dir.value_or(current_dir);

    const std::optional<std::string> name = args.name ? args.name : package_name_from_dir(package_dir);
    if (!name) return std::unexpected(TovikError{exit_code::usage, "无法从目录名推断包名，请使用 --name"});

    const std::filesystem::path manifest_path = package_dir / "tovik.json";
    if (!args.force) {
        const auto status = std::filesystem::status(manifest_path, ec);
        if (!ec && std::filesystem::exists(status))
            return std::unexpected(new_data_error(format_text("{} 已存在，使用 --force 覆盖", display_path(manifest_path))));
    }
    const auto built = build_manifest_template(*type, *name, args.version, !args.no_exports);
    if (!built) return std::unexpected(error_from_chain(built.error()));
    const JsonValue& manifest = *built;
    // An empty directory text names the current directory, which exists. The
    // failure is the system's text of the call that failed: "File exists" for
    // a regular file where the folder should be.
    if (auto made = create_directory_tree(package_dir); !made) return std::unexpected(error_from_chain(made.error()));

    const std::string uuid = manifest["uuid"].get<std::string>();
    if (auto written = write_file_replacing_unfollowed(manifest_path, value_to_pretty_json(manifest)); !written)
        return std::unexpected(error_from_chain(written.error()));

    if (args.json) {
        const JsonValue result = {{"name", *name},
                                  {"path", display_path(manifest_path)},
                                  {"type", std::string(package_type_name(*type))},
                                  {"uuid", uuid},
                                  {"version", args.version}};
        print_json_line(result);
    } else {
        console().write_out(format_text("已生成 {}\n包 UUID: {}\n下一步:tovik publish --dry-run\n", display_path(manifest_path), uuid));
    }
    return {};
}

}  // namespace tovik
